// The index-to-scene conversion of kvx_2_velmora: reads a .kvx index, runs
// the start-up folder's sift.bat once in the folder of the first image and
// writes a camera XML file beside every image of the first collection.
// Single-threaded; needs a Qt application object (image readers, processes).
#pragma once

#include <qel/shot.h>

#include <QString>
#include <QStringList>

// The shot's intrinsics scaled to an image imageWidth pixels wide. The height
// follows the width ratio. A shot without a viewport width, or an image of
// width 0, gives a zero viewport height, focal length and centre.
qel::Shot rescaledShot(const qel::Shot& shot, float imageWidth);

// The whole text of one camera file, before conversion to 8-bit.
QString velmoraCameraXml(const QString& label, const qel::Shot& shot);

// The camera file beside the image: ".jpg" in the file name becomes ".xml";
// a name without ".jpg" gets ".xml" appended, so the image is never replaced.
QString velmoraXmlPath(const QString& imagePath);

// The image's file name up to its first '.', with ".jpg" appended.
QString velmoraLabel(const QString& imagePath);

// The path of startupFolder/sift.bat as /bin/sh is given it, relative to
// imageFolder (the script's working directory); never taken for an option.
QString siftScriptArgument(const QString& startupFolder, const QString& imageFolder);

// The program: arguments as QCoreApplication::arguments() gives them,
// startupFolder the working directory the program was started in. Never
// changes the working directory. Returns the exit code, 1 in every case.
int runKvxToVelmora(const QStringList& arguments, const QString& startupFolder);

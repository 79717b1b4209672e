// The stand-in aligner service behind velmora_server: answers the aligner
// protocol's requests from the first collection of one index. It aligns
// nothing. Single-threaded; needs a Qt application object (image readers).
#pragma once

#include "kvxindex/image_collection.h"

#include <QString>
#include <QStringList>

// The ports of the protocol: VELMORA_SERVICE_PORT (default 8084) is where the
// service listens, VELMORA_CLIENT_PORT (default 8083) where replies go. A value
// that is not a port number gives the default.
int velmoraServicePort();
int velmoraClientPort();

// The replies to one request, each one datagram. *stop tells the service to
// end after sending them.
QStringList velmoraReplies(const QString& request, const ImageCollection& images, bool* stop);

// The program: arguments as QCoreApplication::arguments() gives them.
// Returns the exit code: 0 after "stop", 1 on every failure.
int runVelmoraServer(const QStringList& arguments);

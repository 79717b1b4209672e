/*
 * Imports small projects written to a scratch folder and compares the whole visible result: table
 * columns, model fields, proposed name, compute button, start-shot range and message boxes. Each
 * entry of the case table writes its files and queues its dialog answers in prepare(), and the
 * loop then imports the returned path into a new window. A second test follows rows and the
 * start-shot control over two imports in one window. The focal length serves as the mark that
 * tells which camera landed in which row.
 */
#include "apps/scenegen/testing/window_fixture.h"

#include <QPushButton>
#include <QSpinBox>
#include <QLineEdit>

#include <functional>

namespace {

class DatasetImport : public WindowTest {
 protected:
  // Gives an empty string while the file does not exist, so it may be called only after the file
  // is written.
  QString canonical(const QString& name) const { return QFileInfo(path(name)).canonicalFilePath(); }

  QStringList column(int c) const {
    QStringList texts;
    for (int r = 0; r < table()->rowCount(); ++r) texts << QString::fromStdString(cell(r, c));
    return texts;
  }
  // Reads the cameras back through the window, so the text stored in column 2 is checked by what
  // it yields.
  QVector<float> focals() const {
    QVector<float> f;
    for (const qel::Shot& s : window_->getShots()) f << s.intrinsics.FocalMm;
    return f;
  }
};

TEST_F(DatasetImport, EachKindFillsTheTableAsItsFileSays) {
  // Everything one import should leave behind. The model is a function because its canonical path
  // can be found only after prepare() has made the file; the image paths can be written down
  // beforehand.
  struct Case {
    const char* name;
    std::function<QString()> prepare;  // makes the files, queues the answers, gives the file to import
    QStringList images;                // column 0
    QVector<float> focals;             // column 2
    QStringList depths;                // column 3
    std::function<QString()> model;
    QString output;  // file name of the proposed index, "" for none
    int startShotMax;  // 10000: the range left as it was
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"gwp, one model",
       [&] {
         // Only a.jpg is made. The missing gone.jpg still has its row, with an empty name and the
         // second camera's focal length of 11.
         photo("site/a.jpg");
         write("site/m.ply", "ply");
         return write("site/site.gwp", gridwell({"a.jpg", "gone.jpg"}, {"m.ply"}));
       },
       {path("site/a.jpg"), ""}, {10, 11}, {"<none>", "<none>"}, [&] { return canonical("site/m.ply"); },
       "site_generated_from_gwp.kvx", 2, {}},
      {"gwp, two models: No, then OK",
       [&] {
         write("two/m1.ply", "ply");
         write("two/m2.ply", "ply");
         // Answers are used in the order of the questions: m1.ply is refused and m2.ply accepted,
         // so both questions appear among the boxes.
         dialogs_.answers = {false, true};
         return write("two/p.gwp", gridwell({"x.jpg"}, {"m1.ply", "m2.ply"}));
       },
       {""}, {10}, {"<none>"}, [&] { return canonical("two/m2.ply"); }, "p_generated_from_gwp.kvx", 1,
       {"question: Too many models: More than one model has been found in the specified dataset.\n"
        "Should I use \"m1.ply\" ?",
        "question: Too many models: More than one model has been found in the specified dataset.\n"
        "Should I use \"m2.ply\" ?"}},
      {"gwp, no model answered",
       [&] {
         // Both models are refused, so the model field stays empty, which brings the warning and
         // no proposed name.
         dialogs_.answers = {false, false};
         return write("none/p.gwp", gridwell({}, {"m1.ply", "m2.ply"}));
       },
       {}, {}, {}, [] { return QString(); }, "", 1,
       {"question: Too many models: More than one model has been found in the specified dataset.\n"
        "Should I use \"m1.ply\" ?",
        "question: Too many models: More than one model has been found in the specified dataset.\n"
        "Should I use \"m2.ply\" ?",
        "warning: Imported dataset error!: Empty model list!"}},
      {"Bundler with a list: focal 0, missing photo, unnamed camera",
       [&] {
         photo("b/a.jpg");
         photo("b/img.v2.jpg", 80, 60);
         photo("b/images/d.jpg");
         // The five lines stand for five cameras in order. Only the text before the first space is
         // the name, so "./img.v2.jpg 0 1" loses its numbers and " e.jpg" has no name at all,
         // which drops the camera with focal length 800.
         const QString list = write("b/list.txt", "./a.jpg\n./img.v2.jpg 0 1\ngone.jpg\n" +
                                                      path("b/images/d.jpg").toUtf8() + "\n e.jpg\n");
         // A single file in the answer makes the importer read it as the list of names.
         dialogs_.fileLists = {{list}};
         dialogs_.files.push_back(path("b/model.ply"));
         // The first camera has focal length 0 and is dropped, leaving 500, 600 and 700. The name
         // with two dots shows that the proposed one stops at the first.
         return write("b/run.2012.out", "# Bundle file v0.3\n5 0\n" + bundlerCamera(0, 1) + bundlerCamera(500, 2) +
                                            bundlerCamera(600, 3) + bundlerCamera(700, 4) + bundlerCamera(800, 5));
       },
       {path("b/img.v2.jpg"), path("b/gone.jpg"), path("b/images/d.jpg")}, {500, 600, 700},
       {"<none>", "<none>", "<none>"}, [&] { return path("b/model.ply"); }, "run_generated_from_bundler.kvx", 3, {}},
      {"Bundler with chosen photographs, sorted",
       [&] {
         // Given as z, k and expected as k, z: the first camera, with focal length 500, must go to
         // k.jpg.
         dialogs_.fileLists = {{photo("c/z.jpg"), photo("c/k.jpg")}};
         dialogs_.files.push_back(path("c/model.ply"));
         return write("c/bundle.out", "# Bundle file v0.3\n2 0\n" + bundlerCamera(500, 2) + bundlerCamera(600, 3));
       },
       {path("c/k.jpg"), path("c/z.jpg")}, {500, 600}, {"<none>", "<none>"}, [&] { return path("c/model.ply"); },
       "bundle_generated_from_bundler.kvx", 2, {}},
      {"Bundler without photographs",
       [&] { return write("d/bundle.out", "# Bundle file v0.3\n1 0\n" + bundlerCamera(500, 2)); },
       {}, {}, {}, [] { return QString(); }, "", 10000,
       {"warning: Bundler importer error!: No valid image list found!",
        "warning: Imported dataset error!: No valid Bundler dataset found!"}},
      {"index with a geo frame, an order and a non-projectable shot",
       [&] { return write("k/scene.kvx", kGeoIndex); },
       {path("k/b.jpg"), path("k/c.jpg"), path("k/a.jpg")}, {200, 0, 100}, {"7", "1", "3.5"},
       [&] { return path("k/m.ply"); }, "scene_generated_from_kvx.kvx", 10000, {}},
      {"index without a collection",
       [&] { return write("e/scene.kvx", "<scene><model filename=\"./m.ply\"/></scene>"); },
       {}, {}, {}, [] { return QString(); }, "", 10000,
       {"warning: Imported dataset error!: No valid kvx dataset found!"}},
      {"Vesk project without images",
       [&] {
         dialogs_.files.push_back(path("v/m.ply"));
         // Well-formed but without images: the import succeeds with no rows, and the start-shot
         // maximum is held at 1.
         return write("v/p.vesk", "<VeskProject><settings/></VeskProject>");
       },
       {}, {}, {}, [&] { return path("v/m.ply"); }, "p_generated_from_vesk.kvx", 1, {}},
      {"Vesk project that does not read",
       [&] {
         dialogs_.files.push_back(path("w/m.ply"));
         // The element is never closed, so parsing fails. The model was chosen before that and is
         // still expected in both fields.
         return write("w/p.vesk", "<VeskProject>");
       },
       {}, {}, {}, [&] { return path("w/m.ply"); }, "", 1,
       {"warning: vesk importer : error reading xml file ",
        "warning: Imported dataset error!: No valid Vesk dataset found!"}},
      {"unknown suffix", [&] { return write("f/scene.txt", "x"); }, {}, {}, {}, [] { return QString(); }, "", 10000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, since an import leaves some fields, the button and the range
    // untouched and would show what the case before had set.
    window_ = std::make_unique<MainWindow>(nullptr, &dialogs_);
    // The window holds the address of dialogs_, so the object is emptied by assignment and stays
    // where it is. This has to come before prepare(), which queues the new answers.
    dialogs_ = ScriptedDialogs();
    const QString file = c.prepare();
    import(file);
    EXPECT_EQ(column(0), c.images);
    EXPECT_EQ(focals(), c.focals);
    EXPECT_EQ(column(3), c.depths);
    // An import does not make thumbnails, so column 1 stays unset in every row.
    for (const QString& thumbnail : column(1)) EXPECT_EQ(thumbnail, "<none>");
    EXPECT_EQ(widget<QLineEdit>("modelList")->text(), c.model());
    EXPECT_EQ(widget<QLineEdit>("modelForDepthComputation")->text(), c.model());
    const QString proposed = c.output.isEmpty() ? QString() : QFileInfo(file).absolutePath() + "/" + c.output;
    EXPECT_EQ(widget<QLineEdit>("outputIndexFilename")->text(), proposed);
    // The compute button and the proposed name go together: both come with a successful import,
    // neither with a failed one.
    EXPECT_EQ(widget<QPushButton>("computeAll")->isEnabled(), !c.output.isEmpty());
    EXPECT_EQ(widget<QSpinBox>("startShot")->maximum(), c.startShotMax);
    EXPECT_EQ(dialogs_.boxes(), c.boxes);
  }
}

TEST_F(DatasetImport, BundlerRowsAfterDiscardedCamerasMoveUp) {
  QStringList list;
  QByteArray cameras;
  for (int k = 0; k < 10; ++k) {
    list << photo(QStringLiteral("s/%1.jpg").arg(k));
    // Cameras 0, 3 and 6 get focal length 0; number 9 is spared by the second condition. The
    // others get 100 plus their number, so a row's focal length names its camera.
    cameras += bundlerCamera(k % 3 == 0 && k < 9 ? 0 : 100 + k, 1);
  }
  dialogs_.fileLists = {{write("s/list.txt", list.join("\n").toUtf8())}};
  dialogs_.files.push_back(path("s/m.ply"));
  import(write("s/r.out", "# Bundle file v0.3\n10 0\n" + cameras));
  // Ten cameras less the three without a focal length.
  EXPECT_EQ(table()->rowCount(), 7);
  EXPECT_EQ(focals(), (QVector<float>{101, 102, 104, 105, 107, 108, 109}));
  auto* start = widget<QSpinBox>("startShot");
  EXPECT_EQ(start->maximum(), 7);
  start->setValue(9);
  // The control cuts 9 down to its maximum, which follows the rows and not the ten cameras in the
  // file.
  EXPECT_EQ(start->value(), 7);
  // The camera takes the photograph's size.
  EXPECT_EQ(window_->getShots()[0].intrinsics.ViewportPx, qel::Point2i(64, 48));

  // A second import leaves only its own rows; an empty project keeps the
  // control at 1 or more.
  dialogs_.answers = {};
  // The model must exist, or its canonical path would be empty and the import would end in the
  // warning about an empty model list.
  write("s/m2.ply", "ply");
  import(write("s/one.gwp", gridwell({}, {"m2.ply"})));
  EXPECT_EQ(table()->rowCount(), 0);
  EXPECT_EQ(start->minimum(), 1);
  // The project has no shots; a maximum of 0 would have pulled the minimum down with it.
  EXPECT_EQ(start->maximum(), 1);
}

}  // namespace

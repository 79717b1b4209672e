/*
 * Checks how the manager hands analyzers around: reuse, swap and replacement on a photo change,
 * moves along the chain, the display-type rule, folders, cache loading and the batch experiment.
 * Photos come from small generated files, and an analyzer is recognised by its photo's name or by
 * results planted in it. The lock tests open an AnalyzerUse or run real threads, and lean on the
 * sanitizers to notice an analyzer that was freed too early. Log text is captured where a message
 * is the visible outcome.
 */
#include "marovane/rep/repetition_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/task.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"

namespace marovane {
namespace {

// Flat photos with made-up features in a folder, as the window's images.
class Photos {
 public:
  // A flat photo, or with facade the wall itself (an analysis with edges).
  BasicImage* Get(const std::string& name, bool facade = false) {
    // One image per name, created on first request, so facade matters just on that first call. The
    // pointer handed out belongs to the map and lives as long as this object.
    auto& image = images_[name];
    if (!image) {
      const std::string base = folder_.path() + name;
      // The entry is already in the map here, so the first photo gets grey 41, the second 42, and
      // no two flat photos of a short test look the same.
      facade::Photo photo = FlatPhoto(64, 48, static_cast<uint8_t>(40 + images_.size()));
      if (facade) {
        const facade::Grey wall = facade::MakeFacade();
        photo = FlatPhoto(wall.width, wall.height);
        for (size_t i = 0; i < wall.pixels.size(); ++i) photo.rgb[3 * i] = photo.rgb[3 * i + 1] = photo.rgb[3 * i + 2] = wall.pixels[i];
      }
      EXPECT_TRUE(facade::WritePhoto(photo, base));
      image = std::make_unique<BasicImage>(nullptr, false, false);
      image->SetPath(base + ".ppm");
    }
    return image.get();
  }

 private:
  // Declared before the images so that they are destroyed first and the folder is removed after
  // them.
  TempFolder folder_{"mv_rep_manager_"};
  std::map<std::string, std::unique_ptr<BasicImage>> images_;
};

// "-" stands for no analyzer at all, which keeps it apart from an analyzer whose photo has an
// empty name.
std::string NameOf(RepetitionAnalyzer* analyzer) { return analyzer ? analyzer->original_image->name() : "-"; }

// Each case shows its photos in turn. For a, b, a the third call finds a in the previous slot and
// swaps it in; for a, b, c the fresh analyzer pushes a out, and with no use open it is deleted.
TEST(RepetitionManager, PhotoSwitchesReuseSwapOrReplaceAnalyzers) {
  struct Case {
    std::vector<std::string> shown;
    std::string current, previous;
    bool first_is_current;  // the analyzer of the first photo is current at the end
  };
  const Case cases[] = {
      {{"a"}, "a", "-", true},            // a fresh manager reuses its empty analyzer
      {{"a", "a"}, "a", "-", true},
      {{"a", "b"}, "b", "a", false},
      {{"a", "b", "a"}, "a", "b", true},  // swapped back with its results
      {{"a", "b", "c"}, "c", "b", false}, // a's analyzer is deleted
      {{"a", "b", "c", "b"}, "b", "c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.size());
    Photos photos;
    RepetitionManager manager;
    RepetitionAnalyzer* first = manager.current();
    for (size_t i = 0; i < c.shown.size(); ++i) {
      manager.SetImage(photos.Get(c.shown[i]));
      if (i == 0) {
        EXPECT_EQ(manager.current(), first);
        // Two repetitions serve as a mark: finding them at the end shows both that the analyzer is
        // the first one and that showing its photo again did not clear it.
        manager.current()->repetitions.resize(2);  // a's results
      }
    }
    EXPECT_EQ(NameOf(manager.current()), c.current);
    EXPECT_EQ(NameOf(manager.previous()), c.previous);
    // a's results mark its analyzer (an address may be reused).
    EXPECT_EQ(manager.current()->repetitions.size() == 2, c.first_is_current);
    EXPECT_NE(manager.current(), manager.previous());
  }
}

// Covers moves within the group 6, 7 and 22, moves out of it and into it, the -1 of type 5, and
// repeated types. The case 5 to 5 keeps item 2, since an unchanged type returns before the rule is
// applied.
TEST(RepetitionManager, DisplayTypeRule) {
  struct Case {
    int from, item, to;
    int expected_item;
  };
  const Case cases[] = {
      {6, 3, 22, 3}, {22, 3, 7, 3}, {6, 3, 9, 0}, {9, 4, 6, 0}, {6, 3, 5, -1}, {5, 2, 5, 2}, {9, 4, 9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.display_type = c.from;
    a.display_item = c.item;
    manager.SetDisplayType(c.to);
    EXPECT_EQ(a.display_type, c.to);
    EXPECT_EQ(a.display_item, c.expected_item);
  }
}

TEST(RepetitionManager, NewAndSwappedAnalyzersTakeTheDisplayTypeThroughTheRule) {
  Photos photos;
  RepetitionManager manager;
  manager.SetImage(photos.Get("a"));
  manager.SetDisplayType(6);
  // Item 4 marks a's analyzer; b's gets 2 further down, so the last check can tell whose sub-index
  // survived the swap.
  manager.current()->display_item = 4;
  manager.SetImage(photos.Get("b"));
  EXPECT_EQ(manager.current()->display_type, 6);
  EXPECT_EQ(manager.current()->display_item, 0);  // from 5 at construction
  manager.SetDisplayType(22);
  manager.current()->display_item = 2;
  manager.SwapAnalyzers();  // a: 6 with item 4 takes 22 and keeps its item
  EXPECT_EQ(NameOf(manager.current()), "a");
  EXPECT_EQ(manager.current()->display_type, 22);
  EXPECT_EQ(manager.current()->display_item, 4);
}

// The repetition index serves as an identity, so the chain test can see that order and content
// survive the moves.
REPFeature Feature(int repetition, int other) {
  REPFeature f;
  f.repetition_index = repetition;
  f.other_analyzer = other;
  return f;
}

TEST(RepetitionManager, TwoChainMovesRestoreTheFeatures) {
  RepetitionManager manager;
  RepetitionAnalyzer* parent = manager.current();
  // The child is attached by hand, which spares the test an analysis run. Both raw pointers stay
  // usable across the moves because ownership passes between the two analyzers and nothing is
  // deleted.
  parent->next_analyzer = std::make_unique<RepetitionAnalyzer>(&manager, nullptr);
  RepetitionAnalyzer* child = parent->next_analyzer.get();
  parent->rep_features = {Feature(0, 0), Feature(1, 1), Feature(2, 0)};
  parent->display_type = 9;
  parent->display_item = 2;

  manager.NextAnalyzerInChain();
  ASSERT_EQ(manager.current(), child);
  EXPECT_EQ(child->next_analyzer.get(), parent);
  EXPECT_EQ(parent->next_analyzer, nullptr);
  EXPECT_TRUE(parent->rep_features.empty());
  ASSERT_EQ(child->rep_features.size(), 3u);
  // The flags 0, 1, 0 arrive as 1, 0, 1, since each is now seen from the child's side.
  EXPECT_EQ(child->rep_features[0].other_analyzer, 1);
  EXPECT_EQ(child->rep_features[1].other_analyzer, 0);
  EXPECT_EQ(child->display_type, 9);
  // The child goes from its initial type 5 to 9 and so starts at item 0 rather than taking over
  // the parent's 2.
  EXPECT_EQ(child->display_item, 0);

  {
    // While a task runs the chain stays where it is.
    RepetitionManager::AnalyzerUse task(manager, true);
    manager.NextAnalyzerInChain();
    EXPECT_EQ(manager.current(), child);
  }
  manager.NextAnalyzerInChain();
  ASSERT_EQ(manager.current(), parent);
  EXPECT_EQ(parent->next_analyzer.get(), child);
  EXPECT_TRUE(child->rep_features.empty());
  ASSERT_EQ(parent->rep_features.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parent->rep_features[i].repetition_index, i);
    // Flipped twice, the flags are back at 0, 1, 0.
    EXPECT_EQ(parent->rep_features[i].other_analyzer, i == 1 ? 1 : 0);
  }
  // Without a child nothing moves.
  child->next_analyzer.reset();
  // Resetting the child above deleted it, so the pointer child must not be used from here on.
  manager.SwapAnalyzers();  // and without a previous analyzer nothing swaps
  EXPECT_EQ(manager.current(), parent);
}

// An analyzer given up while a use lasts stays readable until it ends (the
// sanitizers catch a use after free).
TEST(RepetitionManagerLocks, PhotoSwitchesDuringATaskFreeNothing) {
  Photos photos;
  RepetitionManager manager;
  manager.SetImage(photos.Get("a"));
  RepetitionAnalyzer* a = manager.current();
  {
    RepetitionManager::AnalyzerUse task(manager, true);
    // With the use open, a, b, c and d are given up one after another and kept. The second request
    // for "a" comes when d and c hold the two slots, so it gets a new analyzer instead of the kept
    // one.
    for (const char* name : {"b", "c", "d", "a", "e"}) manager.SetImage(photos.Get(name));
    EXPECT_STREQ(a->original_image->name(), "a");
    // Writes as well as reads, so the sanitizers would report the analyzer if it had been freed.
    a->repetitions.resize(1);
  }
  EXPECT_EQ(NameOf(manager.current()), "e");

  // A task may be running on the empty analyzer: a photo gets a new one.
  RepetitionManager fresh;
  RepetitionAnalyzer* empty = fresh.current();
  // Declared after the manager and therefore ended before it; the other way round its destructor
  // would call into a destroyed manager.
  RepetitionManager::AnalyzerUse task(fresh, true);
  fresh.SetImage(photos.Get("a"));
  EXPECT_NE(fresh.current(), empty);
  EXPECT_EQ(fresh.previous(), empty);
  EXPECT_STREQ(empty->original_image->name(), "");
}

// Runs an analysis, a drawing loop and photo switches at once. There is little to assert at the
// end: what counts is that nothing crashes, deadlocks or trips a sanitizer.
TEST(RepetitionManagerLocks, SwitchesBesideARunningAnalysisAndARenderer) {
  Photos photos;
  GLContext window;
  NullGLSurface surface;
  window.AttachWindow(&surface, 0);
  RepetitionManager manager(&window);
  std::atomic<bool> stop{false};
  std::atomic<long> drawn{0};
  std::thread renderer([&] {
    while (!stop.load()) {
      // Reads the current analyzer under the window's mutex, the same one the manager holds while
      // it exchanges the pointers.
      std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
      RepetitionAnalyzer* a = manager.current();
      // The sum has no meaning; it makes the thread really read fields of the analyzer.
      drawn += a->display_type + static_cast<long>(a->rep_features.size());
    }
  });
  // The empty entry becomes a null image below, so clearing the photo during a task is exercised
  // too.
  const char* names[] = {"b", "c", "d", "e", "a", "", "f"};
  for (int round = 0; round < 3; ++round) {
    // As the window does: the photo first, then the task, then switches.
    manager.SetImage(photos.Get("a", true));
    std::atomic<bool> done{false};
    std::thread task([&] {
      manager.AnalyzeCurrent(round == 1);
      done = true;
    });
    // Goes on until the task ends but for at least 8 rounds, so the seven names are each used even
    // when the analysis finishes at once.
    for (int i = 0; !done || i < 8; ++i) {
      manager.SetImage(names[i % 7][0] ? photos.Get(names[i % 7]) : nullptr);
      manager.SwapAnalyzers();
      manager.NextAnalyzerInChain();
      manager.SetDisplayType(i % 23);
    }
    // Joined inside the loop because the thread refers to done and round, which end with it.
    task.join();
  }
  stop = true;
  renderer.join();
  EXPECT_NE(manager.current(), nullptr);
}

TEST(RepetitionManager, FolderNamesAndUnsetFolders) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks are stripped at the front, and a separator is added unless "/" or a backslash already
  // ends the name.
  const Case cases[] = {{"", ""}, {"   ", ""}, {" /a/b", "/a/b/"}, {"/a/", "/a/"}, {"\t c:\\x\\", "c:\\x\\"}};
  for (const Case& c : cases) EXPECT_EQ(RepetitionManager::NormalizeFolder(c.in), c.out) << c.in;

  RepetitionManager manager;
  manager.SetFolders(" /db", "", "");
  EXPECT_EQ(manager.database_folder, "/db/");
  LogLines log;
  manager.RunRepetitionExperiment(nullptr);
  EXPECT_TRUE(log.Has("WARNING: param_rep_experiment_folder is not set in vi.var\r\n"));
  // The experiment has to stop at the folder check, before it logs its first file name.
  EXPECT_FALSE(log.Has("object0001"));
  manager.ExecuteCommand("mo");
  EXPECT_TRUE(log.Has("WARNING: param_rep_middlebury_folder is not set in vi.var\r\n"));
}

// One ".rect" record: the header, the cell, then the descriptor bytes.
void AppendRectFeature(std::string& file, int other, int columns, int rows, int levels, int bytes, int written) {
  // Ten 32-bit integers and four floats make 40 + 16 = 56 bytes ahead of the descriptor. bytes is
  // the length the header claims, written the length really appended.
  const int32_t header[10] = {0, 0, other, 0, 3, 1, columns, rows, levels, bytes};
  const float cell[4] = {1, 2, 3, 4};
  file.append(reinterpret_cast<const char*>(header), sizeof header);
  file.append(reinterpret_cast<const char*>(cell), sizeof cell);
  file.append(static_cast<size_t>(written), '\x07');
}

TEST(RepetitionManager, LoadCurrentRepetitionReadsTheCacheAndTheRectFile) {
  struct Case {
    const char* what;
    bool cache;
    bool truncated;  // inside the third feature's descriptor
    int loaded;        // -1: no line
  };
  const Case cases[] = {
      {"both files", true, false, 4},
      {"a feature cut short is dropped with those after it", true, true, 2},
      {"no cache file: nothing", false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnalyzerFixture f;
    ASSERT_TRUE(f.Open(FlatPhoto(64, 48), "photo", 8));
    RepetitionAnalyzer& a = *f.manager.current();
    if (c.cache) {
      a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
      ASSERT_TRUE(a.WarpRectifiedImage(64, 48));
      a.repetitions.resize(1);
      a.repetitions[0].positions = {8};
      a.repetitions[0].position_kinds = {0};
      ASSERT_EQ(a.SaveRepetitionFile(0), 1);
    }
    std::string rect;
    const int32_t count = 4;
    rect.append(reinterpret_cast<const char*>(&count), 4);
    AppendRectFeature(rect, 1, 8, 8, 1, 512, 512);
    // Kept as a feature, but its descriptor is dropped. It is the second record, so the warning is
    // expected in the truncated case as well.
    AppendRectFeature(rect, 0, 8, 8, 1, 500, 500);  // not (2^L - 1) x 512 bytes: kept without them
    // Two levels need (2^2 - 1) * 512 = 1536 bytes, so this length is accepted.
    AppendRectFeature(rect, 7, 16, 8, 2, 1536, 1536);  // levels of 8 x 8 and 16 x 8 cells
    AppendRectFeature(rect, 0, 8, 8, 0, 0, 0);      // no descriptor
    // Count, two whole records and the third's 56 header bytes plus 100 of its 1536 descriptor
    // bytes: 1284 bytes, which leaves two features to load.
    if (c.truncated) rect.resize(4 + 56 + 512 + 56 + 500 + 56 + 100);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(f.folder.path() + "photo.rect8", std::ios::binary) << rect;
    LogLines log;
    f.manager.LoadCurrentRepetition();
    if (c.loaded < 0) {
      // The rect file does exist in this case; it stays unread because loading stops when there is
      // no cache file.
      EXPECT_TRUE(a.rep_features.empty());
      EXPECT_FALSE(log.Has("features loaded"));
      continue;
    }
    EXPECT_TRUE(log.Has(std::to_string(c.loaded) + " features loaded\r\n"));
    EXPECT_EQ(log.Has("is truncated"), c.truncated);
    EXPECT_TRUE(log.Has("have descriptors of a wrong size"));  // the 500-byte one
    ASSERT_EQ(a.rep_features.size(), static_cast<size_t>(c.loaded));
    EXPECT_EQ(a.rep_features[0].other_analyzer, 1);
    EXPECT_EQ(a.rep_features[0].descriptor.size(), 512u);
    EXPECT_TRUE(a.rep_features[1].descriptor.empty());
    if (c.loaded > 2) {
      EXPECT_EQ(a.rep_features[2].other_analyzer, 0);  // 7 is not 1
      EXPECT_EQ(a.rep_features[2].level_count, 2);
      EXPECT_TRUE(a.rep_features[3].descriptor.empty());
    }
  }
}

// Global because the print hook is a plain function pointer and cannot carry state.
std::atomic<int> experiment_lines{0};
int CountAndAbortAtThird(const char* text) {
  // Counts lines that name a photo. The third raises the abort flag, which the experiment sees
  // before the next name, so exactly three are logged.
  if (std::strstr(text, ".jpg") && ++experiment_lines == 3) TaskAbortRequested = 1;
  return static_cast<int>(std::strlen(text));
}

TEST(RepetitionManager, ExperimentSkipsMissingPhotosAndStopsOnAbort) {
  TempFolder folder("mv_rep_experiment_");
  // The last photograph of the set, with a cache file of one repetition.
  const std::string base = folder.path() + "object0201.view05";
  {
    BitmapRGBI photo;
    const facade::Photo flat = FlatPhoto(64, 48);
    photo.CopyPixels(flat.width, flat.height, 24, flat.rgb.data());
    ASSERT_TRUE(photo.SaveJpeg((base + ".jpg").c_str(), 90));
    ASSERT_TRUE(facade::WritePhoto(flat, folder.path() + "features"));
    // WritePhoto names its files after the base it is given, so the feature file is renamed to sit
    // beside the JPEG.
    std::filesystem::rename(folder.path() + "features.sift", base + ".sift");
    RepetitionManager writer;
    RepetitionAnalyzer& w = *writer.current();
    w.SetImagePath((base + ".jpg").c_str());
    w.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
    ASSERT_TRUE(w.WarpRectifiedImage(64, 48));
    Repetition r;
    r.interval = 16;
    // The positions lie one interval of 16 apart.
    r.positions = {8, 24, 40};
    r.position_kinds = {0, 4, 4};
    r.last_index = 4;
    w.repetitions.push_back(r);
    ASSERT_EQ(w.SaveRepetitionFile(0), 1);
  }
  RepetitionManager manager;
  manager.SetFolders("", folder.path(), "");
  RepetitionAnalyzer* analyzer = manager.current();
  {
    LogLines log;
    manager.RunRepetitionExperiment(nullptr);
    // Names are logged before the file is looked for, so the 1004 missing photos count as well.
    EXPECT_EQ(log.Count(".jpg\r\n"), 201 * 5);
    EXPECT_TRUE(log.Has("object0001.view01.jpg\r\nobject0001.view02.jpg\r\n"));
    EXPECT_FALSE(log.Has("ERROR: "));
  }
  // The experiment loads each path into the analyzer it began with and does not go through the
  // manager's SetImagePath, which would create new ones.
  EXPECT_EQ(manager.current(), analyzer);  // reused, no new analyzer
  EXPECT_EQ(manager.previous(), nullptr);
  EXPECT_STREQ(analyzer->original_image->name(), "object0201.view05");
  // The one photo present is the last, so its cached repetition is not cleared by a missing photo
  // after it.
  EXPECT_EQ(analyzer->repetitions.size(), 1u);
  EXPECT_EQ(manager.settings.display_switch.load(), 1);

  LogLines log;
  experiment_lines = 0;
  // The hook and the abort flag are global; both are put back so that later tests can print and
  // run tasks normally.
  int (*saved)(const char*) = ConsolePrintHook;
  ConsolePrintHook = &CountAndAbortAtThird;
  manager.RunRepetitionExperiment(nullptr);
  ConsolePrintHook = saved;
  EXPECT_EQ(experiment_lines.load(), 3);
  EXPECT_EQ(TaskAbortRequested.load(), 1);
  TaskAbortRequested = 0;
}

}  // namespace
}  // namespace marovane

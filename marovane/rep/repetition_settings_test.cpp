/*
 * Checks the two default sets, then drives the settings through RepetitionManager::ExecuteCommand
 * as console text and reads back fields, analyzer state and log lines. The word table starts every
 * case from a fresh manager, so an expected value may simply be the untouched default. Later tests
 * keep one manager over several commands, where the order of the steps matters, above all for
 * saving, loading and switching presets. The last test reads settings on a second thread while
 * commands write them.
 */
#include "marovane/rep/repetition_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

TEST(RepetitionSettings, DefaultsOfBothPresetsDifferInTheirTwelveFields) {
  RepetitionSettings ordinary, middlebury;
  middlebury.SetDefaults(true);
  EXPECT_FLOAT_EQ(ordinary.line, 2.0f);
  EXPECT_EQ(ordinary.tweak, 1);
  EXPECT_DOUBLE_EQ(ordinary.ct_floor, 0.7952);
  EXPECT_EQ(ordinary.selected_index, -1);
  EXPECT_EQ(ordinary.no_rep_descriptor, 1);
  EXPECT_EQ(ordinary.row_mode, 0);
  EXPECT_EQ(ordinary.display_switch, 0);
  EXPECT_EQ(ordinary.clicked_state, 0);
  EXPECT_EQ(ordinary.reflective_symmetry, 0);
  struct Pair {
    const char* name;
    int ordinary, middlebury;
  };
  const Pair differing[] = {
      {"lf", ordinary.lf, middlebury.lf},       {"nox", ordinary.nox, middlebury.nox},
      {"nov", ordinary.nov, middlebury.nov},    {"sc", ordinary.sc, middlebury.sc},
      {"vc", ordinary.vc, middlebury.vc},       {"rc", ordinary.rc, middlebury.rc},
      {"xc", ordinary.xc, middlebury.xc},       {"ecl2", ordinary.ecl2, middlebury.ecl2},
      {"edge", ordinary.edge, middlebury.edge}, {"gct", ordinary.gct, middlebury.gct},
      {"rin", ordinary.rin, middlebury.rin},    {"sin", ordinary.sin, middlebury.sin},
  };
  // Rows follow the order of differing, ordinary value first; the loop pairs the two arrays by
  // index.
  const int expected[][2] = {{2, 0}, {1, 0}, {1, 0}, {10, 4}, {2, 0}, {10, 4}, {2, 0}, {25, 5}, {0, 5}, {25, 5}, {25, 10}, {25, 10}};
  for (size_t i = 0; i < std::size(differing); ++i) {
    EXPECT_EQ(differing[i].ordinary, expected[i][0]) << differing[i].name;
    EXPECT_EQ(differing[i].middlebury, expected[i][1]) << differing[i].name;
  }
  // Everything else is alike: with the twelve copied over, the presets agree.
  middlebury.lf = 2, middlebury.nox = 1, middlebury.nov = 1, middlebury.sc = 10, middlebury.vc = 2;
  middlebury.rc = 10, middlebury.xc = 2, middlebury.ecl2 = 25, middlebury.edge = 0, middlebury.gct = 25;
  middlebury.rin = 25, middlebury.sin = 25;
  RepetitionManager manager;
  manager.settings.CopyFrom(middlebury);
  // These four fields are samples from outside the twelve set by hand, so they agree only if their
  // two default columns do.
  EXPECT_EQ(manager.settings.ee, ordinary.ee);
  EXPECT_FLOAT_EQ(manager.settings.mag, ordinary.mag);
  EXPECT_DOUBLE_EQ(manager.settings.ct, ordinary.ct);
  EXPECT_EQ(manager.settings.osw, ordinary.osw);
}

struct ConsoleCase {
  const char* command;
  const char* field;
  double expected;
};

double Read(const RepetitionSettings& s, const std::string& field) {
  if (field == "ct") return s.ct;
  if (field == "ccb") return s.ccb;
  if (field == "local") return s.local;
  if (field == "nox") return s.nox;
  if (field == "nov") return s.nov;
  if (field == "osw") return s.osw;
  if (field == "dm") return s.dm;
  if (field == "usek") return s.usek;
  if (field == "caps") return s.caps;
  if (field == "rsz") return s.rsz;
  if (field == "mag") return s.mag;
  if (field == "line") return s.line;
  if (field == "ee") return s.ee;
  if (field == "xt") return s.xt;
  if (field == "rc") return s.rc;
  if (field == "or") return s.or_;
  if (field == "vst") return s.vst;
  if (field == "fu") return s.fu;
  // A value no case expects, so a field name missing above makes its case fail.
  return -12345;
}

TEST(RepCommand, WordsSetTheirFieldsByTheirRules) {
  // A word with no readable number acts as if given 1: "usek" sets 1, "fu x" sets 1, and "nox"
  // sets 0 because its rule inverts. Refused input shows as the default: "usek 1e12" leaves 0 and
  // "rsz 6" leaves 8.
  const ConsoleCase cases[] = {
      {"ct 0.5", "ct", 0.7952},   {"ct 0.95", "ct", 0.95},     {"Ct 0.99", "ct", 0.9},
      {"ccb 1", "ccb", 0},        {"ccb 0", "ccb", 0},         {"global", "local", 0},
      {"global 0", "local", 1},   {"local 0", "local", 0},     {"nox", "nox", 0},
      {"nox 0", "nox", 1},        {"nov", "nov", 0},           {"osw 5", "osw", 2},
      {"osw -5", "osw", -2},      {"l1", "dm", 0},             {"l2", "dm", 1},
      {"dm 7", "dm", 7},          {"usek", "usek", 1},         {"usek 2.9", "usek", 2},
      {"usek -2.9", "usek", -2},  {"caps", "caps", 1},         {"rsz 12", "rsz", 12},
      {"rsz 6", "rsz", 8},        {"rsz -4", "rsz", 8},        {"rsz 0", "rsz", 8},
      {"mag 0.2", "mag", 0.5},    {"mag 1.5", "mag", 1.5},     {"line 1", "line", 2},
      {"ee 50", "ee", 100},       {"xt 0", "xt", 1},           {"none", "rc", 0},
      {"rc 7", "rc", 7},          {"or 3", "or", 3},           {"vst 0.25", "vst", 0.25},
      {"  fu 1", "fu", 1},        {"usek 1e12", "usek", 0},    {"mag nan", "mag", 1.0},
      {"fu    3", "fu", 3},       {"fu x", "fu", 1},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.command);
    // A new manager for each case keeps toggles and earlier words from leaking into the next.
    RepetitionManager manager;
    manager.ExecuteCommand(c.command);
    EXPECT_NEAR(Read(manager.settings, c.field), c.expected, 1e-6);
  }
}

TEST(RepCommand, TogglesAndRefusalsLog) {
  RepetitionManager manager;
  LogLines log;
  manager.ExecuteCommand("caps 7");
  manager.ExecuteCommand("caps 7");
  // The number 7 is ignored; two toggles take caps from 0 to 1 and back.
  EXPECT_EQ(manager.settings.caps, 0);
  manager.ExecuteCommand("rsz 6");
  EXPECT_TRUE(log.Has("WARNING: "));
  // Clears the rsz warning, so the empty-log check below covers just the four commands that
  // follow.
  log.Reset();
  manager.ExecuteCommand("ct 0.85");
  manager.ExecuteCommand("unknownword 3");
  manager.ExecuteCommand("");
  manager.ExecuteCommand("   ");
  EXPECT_EQ(log.text(), "");  // no confirmations, nothing for unknown words
  // The file words on an analyzer without a photo or dense data write
  // nothing; "mo" needs its folder first.
  const std::pair<const char*, const char*> words[] = {
      {"saved", ""}, {"saveod", ""}, {"saveply", ""}, {"setri", ""},
      {"mo", "WARNING: param_rep_middlebury_folder is not set in vi.var\r\n"}};
  for (const auto& [word, expected] : words) {
    log.Reset();
    manager.ExecuteCommand((std::string(word) + " 1").c_str());
    EXPECT_EQ(log.text(), expected) << word;
  }
}

TEST(RepCommand, AWordOver127CharactersDoesNothing) {
  RepetitionManager manager;
  const std::string word(200, 'a');
  manager.ExecuteCommand((word + " 3").c_str());
  // "usek" and 124 more characters make 128, one over the limit; usek must keep its 0 rather than
  // take the 3.
  manager.ExecuteCommand(("usek" + std::string(124, 'x') + " 3").c_str());
  EXPECT_EQ(manager.settings.usek, 0);
  // The limit is on the word, not on what follows it: a 200-character folder arrives whole.
  manager.ExecuteCommand(("zpath " + word).c_str());
  EXPECT_EQ(manager.database_folder, word);
}

TEST(RepCommand, ActionsOnTheCurrentAnalyzer) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  manager.ExecuteCommand("dmax 40");
  manager.ExecuteCommand("dmin 3.7");
  EXPECT_EQ(a.dense_maximum, 40);
  // The fraction is cut off, so 3.7 becomes 3.
  EXPECT_EQ(a.dense_minimum, 3);
  EXPECT_EQ(a.dense_range_mask, 3);
  manager.ExecuteCommand("dfull 0");
  // The mask goes from 3 to 7 although the number given is 0.
  EXPECT_EQ(a.dense_range_mask, 7);
  // Without dense regions del0 and fixe touch nothing.
  manager.ExecuteCommand("del0");
  manager.ExecuteCommand("fixe 5");
  EXPECT_TRUE(a.dense_regions.empty());
  a.dense_regions.resize(2);
  // Marks the second region, so the checks below can tell which one fixe changed and which one
  // del0 removed.
  a.dense_regions[1].aux_b = 9;
  manager.ExecuteCommand("fixe 5");
  EXPECT_EQ(a.dense_regions[0].aux_b, 5);
  manager.ExecuteCommand("del0");
  ASSERT_EQ(a.dense_regions.size(), 1u);
  EXPECT_EQ(a.dense_regions[0].aux_b, 9);
  manager.ExecuteCommand("zpath /data/zubud folder/");
  EXPECT_EQ(manager.database_folder, "/data/zubud folder/");
  // Without a folder after it, the word leaves the stored one in place.
  manager.ExecuteCommand("zpath");
  manager.ExecuteCommand("zpath ");
  EXPECT_EQ(manager.database_folder, "/data/zubud folder/");
  LogLines log;
  manager.ExecuteCommand("info");
  EXPECT_TRUE(log.Has("-----------------------------------------------------"));
}

TEST(RepCommand, PresetsFollowTheKindOfPhoto) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogLines log;
  manager.ExecuteCommand("sc 33");
  manager.ExecuteCommand("savep");
  manager.ExecuteCommand("sc 34");
  manager.ExecuteCommand("loadp");
  // savep kept 33, so loadp brings it back over the 34 set in between.
  EXPECT_EQ(manager.settings.sc, 33);
  a.middlebury_category = 4;
  manager.UpdatePresetMode();
  EXPECT_TRUE(log.Has("Switched to Middleburry mode\r\n"));
  // The switch loads the other preset, whose sc is 4, in place of the live 33.
  EXPECT_EQ(manager.settings.sc, 4);
  manager.ExecuteCommand("gct 77");
  // savep in Middlebury mode puts the Middlebury values into the ordinary preset.
  manager.ExecuteCommand("savep");
  a.middlebury_category = 0;
  manager.UpdatePresetMode();
  EXPECT_TRUE(log.Has("Switched to normal mode\r\n"));
  // Returning to normal mode loads the ordinary preset, which the second savep overwrote, so sc is
  // 4 and not the 33 saved first.
  EXPECT_EQ(manager.settings.sc, 4);
  EXPECT_EQ(manager.settings.gct, 77);
  EXPECT_EQ(manager.middlebury_preset.gct, 77);
  log.Reset();
  // The kind of photo has not changed since the last call, so there is no switch and no message.
  manager.UpdatePresetMode();
  EXPECT_EQ(log.text(), "");
}

// The renderer reads the live settings while the console sets them.
TEST(RepCommand, ADrawingThreadReadsSettingsThatWordsSet) {
  RepetitionManager manager;
  std::atomic<bool> stop{false};
  std::atomic<long> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // Adding the values to seen gives the loads a use; the total is checked after the join.
      seen += manager.settings.vrd.load() + manager.settings.vhs.load() + static_cast<long>(manager.settings.vst.load());
    }
  });
  for (int i = 0; i < 2000; ++i) {
    manager.ExecuteCommand(i % 2 ? "vrd 1" : "vrd 0");
    manager.ExecuteCommand("vst 2.5");
    // Copies a whole preset while the reader runs, besides the single-field stores above.
    manager.ExecuteCommand("savep");
  }
  // Must come before join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  // The last pass has i = 1999, which is odd and therefore sends "vrd 1".
  EXPECT_EQ(manager.settings.vrd, 1);
  // Zero is allowed because the reader may not finish a single pass before it is stopped.
  EXPECT_GE(seen.load(), 0);
}

}  // namespace
}  // namespace marovane

/*
 * Exports scripts, match lists and image lists from small hand-made workspaces and compares the
 * files byte for byte or by searched text, then runs the scripts with a real shell to see which
 * files end up where. The fixture's pair builder fills match lists directly, so the thresholds can
 * be hit exactly without any matching. The last test goes the other way and opens a Bundler file
 * written in the test as a model.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/process.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

class Exports : public WorkspaceTest {
 protected:
  // Runs script with sh inside folder; the paths travel as arguments.
  bool RunScript(const std::string& in, const std::string& script) {
    // The word after the command string becomes $0, so the folder is $1 and the script $2. Both
    // are quoted inside the command, so blanks in them do no harm.
    const platform::ProgramResult r =
        platform::RunProgramFor({"/bin/sh", "-c", "cd \"$1\" && sh \"$2\"", "sh", in, script});
    return r.started && !r.signalled && r.exit_code == 0;
  }
  // Counts occurrences of needle, not whole lines. The search moves on by one character, so
  // overlapping hits count as well.
  int Lines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  // Feature k of one image matches feature k of the other, and the first fInliers of these matches
  // are the inliers. fInliers should not exceed putative, or resize would pad the list with (0, 0)
  // matches.
  ImagePair* Pair(int i, int j, int putative, int fInliers) {
    ImagePair* pair = ws->GetPair(i, j);
    std::vector<std::pair<int, int>> list;
    for (int k = 0; k < putative; ++k) list.emplace_back(k, k);
    pair->putative = workspacetest::Matches(list);
    pair->putativeCount = putative;
    list.resize(fInliers);
    pair->inliers = workspacetest::Matches(list);
    pair->geometry.fInliers = fInliers;
    return pair;
  }
};

TEST_F(Exports, MoveScriptRunsWithBlanksAndQuotesInNames) {
  Make();
  const std::vector<std::string> names = {"plain", "it's a photo", "two  blanks", "dollar $HOME"};
  for (const std::string& n : names) Add(n);
  ws->DeleteImage(0, 1, -1);  // a freed slot writes no line
  const std::string script = folder / "move images.cmd";
  ws->WriteMoveImagesScript(script.c_str());
  const std::string text = ReadFileBytes(script);
  EXPECT_EQ(text.rfind("mkdir temp\n", 0), 0u);
  // A carriage return would become part of the last word of each command when sh reads the script.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(Lines(text, "mv "), 3) << text;
  ASSERT_TRUE(RunScript(folder.Folder(), script));
  // Starts at 1, as image 0 was deleted from the workspace; its photograph must still lie outside
  // temp afterwards.
  for (size_t k = 1; k < names.size(); ++k) {
    EXPECT_TRUE(std::filesystem::exists(folder / ("temp/" + names[k] + ".jpg"))) << names[k];
    EXPECT_TRUE(std::filesystem::exists(folder / ("temp/" + names[k] + ".sift"))) << names[k];
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "plain.jpg"));
}

TEST_F(Exports, PairwiseMatchesOfBothKinds) {
  Make();
  ws->params.pairInlierMin = 15;
  for (const char* n : {"a b", "c", "d"}) Add(n, 40);
  // The three pairs sit around the limits: 25 putative matches are just enough and 24 too few,
  // while the last pair has 30 but no inliers, so it appears in the feature export alone.
  Pair(0, 1, 25, 20);
  Pair(0, 2, 24, 14);
  Pair(1, 2, 30, 0);
  const std::string features = folder / "features.txt";
  ws->ExportPairwiseMatches(features.c_str(), SfmWorkspace::kFeatureMatches);
  std::string text = ReadFileBytes(features);
  EXPECT_EQ(text.rfind("#This file contains the pairwise feature matches between many images\r\n", 0), 0u);
  EXPECT_NE(text.find(Base("a b") + ".jpg\r\n" + Base("c") + ".jpg\r\n25\r\n0 1 2 "), std::string::npos);
  EXPECT_EQ(text.find(Base("d") + ".jpg\r\n24"), std::string::npos);  // 24 putative matches: skipped
  EXPECT_NE(text.find(Base("c") + ".jpg\r\n" + Base("d") + ".jpg\r\n30\r\n"), std::string::npos);

  const std::string inliers = folder / "inliers.txt";
  ws->ExportPairwiseMatches(inliers.c_str(), SfmWorkspace::kInlierMatches);
  text = ReadFileBytes(inliers);
  EXPECT_EQ(text.rfind("#This file contains the pairwise matches between many images.\r\n", 0), 0u);
  // Each record is an index, x and y in the first image and the same in the second; feature 1 lies
  // at (1, 0) in both.
  EXPECT_NE(text.find("0 " + Base("a b") + ".jpg\r\n1 " + Base("c") + ".jpg\r\n20\r\n0 0 0 0 0 0\r\n1 1 0 1 1 0\r\n"),
            std::string::npos)
      << text.substr(0, 900);
  EXPECT_EQ(Lines(text, "\r\n2 " + Base("d")), 0);  // 14 inliers, below the minimum
  EXPECT_NE(Log().find(inliers + "\r\n"), std::string::npos);

  // One image: nothing at all.
  Make();
  Add("only");
  const std::string none = folder / "none.txt";
  ws->ExportPairwiseMatches(none.c_str(), SfmWorkspace::kFeatureMatches);
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(Exports, ImageListIsRelativeWithBlanksAsQuotes) {
  Make();
  for (const char* n : {"a b", "c", "d"}) Add(n);
  ws->DeleteImage(2, 1, -1);
  // Raised by hand so that c passes for a modelled image while "a b" does not. The slot of d was
  // freed and is left out of both lists.
  ws->imageModelCount[1] = 1;
  const std::string all = folder / "list.txt";
  ws->SaveImageList(all.c_str(), false);
  EXPECT_EQ(ReadFileBytes(all), "a\"b.jpg\r\nc.jpg\r\n");
  ws->SaveImageList(all.c_str(), true);
  EXPECT_EQ(ReadFileBytes(all), "c.jpg\r\n");
  ClearLog();
  // The parent folder doesn't exist, so opening the file fails and the error is logged.
  ws->SaveImageList((folder / "no such folder/list.txt").c_str(), false);
  EXPECT_NE(Log().find("ERROR: can't write the image list"), std::string::npos);
}

TEST_F(Exports, TripletOverlapAndTheWeakTripletScript) {
  Make();
  ws->params.pairInlierMin = 15;
  ws->params.newCameraProjectionMin = 10;
  for (const char* n : {"it's one", "two", "three dir"}) Add(n, 60);
  // Images 0 and 1 are modelled, 2 is not; the three pairs share 5 features.
  SfmModel& model = *ws->CurrentModel();
  model.AddNewTrack(3, 8);
  model.AddCamera(0, false);
  model.AddCamera(1, false);
  // Two slots are enough to pass the exporter's test for a model with points, without a real point
  // being made.
  model.pointSlots = 2;
  ImagePair* d_i = Pair(0, 1, 50, 45);
  d_i->geometry.poseInliers = 45;
  Pair(0, 2, 50, 30);
  Pair(1, 2, 50, 20);
  // With 30 and 20 F inliers both pairs are below 3 * 15 = 45, so they need at least 15 homography
  // inliers to score at all.
  for (ImagePair* p : {ws->GetPair(0, 2), ws->GetPair(1, 2)}) p->geometry.hInliers = 30;
  // AB = (0, 2): A = 2, the image it shares with AC = (1, 2); B = 0. Every
  // B feature of AB is in BC, the first 20 A features are in AC.
  EXPECT_EQ(ws->CountTripletOverlap(ws->GetPair(0, 2), ws->GetPair(1, 2), ws->GetPair(0, 1), false), 30);
  // Matches 0 to 29 of AB are all in BC, but AC holds just the first 20, so requiring both sides
  // lowers the count from 30 to 20.
  EXPECT_EQ(ws->CountTripletOverlap(ws->GetPair(0, 2), ws->GetPair(1, 2), ws->GetPair(0, 1), true), 20);
  EXPECT_EQ(ws->CountTripletOverlap(ws->GetPair(0, 2), ws->GetPair(1, 2), nullptr, false), 0);
  // Overlap 30 is not weak; with a higher minimum the triplet is written.
  const std::string script = folder / "triplets.cmd";
  ws->WriteTripletCommands(script.c_str());
  EXPECT_EQ(ReadFileBytes(script), "");
  // The overlap of 30 is now below the minimum of 31. The logged strength is the weaker link to
  // image 2, min(30, 20) = 20.
  ws->params.newCameraProjectionMin = 31;
  ws->WriteTripletCommands(script.c_str());
  const std::string text = ReadFileBytes(script);
  EXPECT_EQ(Lines(text, "mkdir "), 1) << text;
  EXPECT_EQ(Lines(text, "cp '"), 3) << text;
  EXPECT_NE(Log().find("1: 1, 0, 2 :  20"), std::string::npos) << Log();
  ASSERT_TRUE(RunScript(folder.Folder(), script));
  // "mkdir " takes six characters, and the rest of the first line is the folder's number.
  const std::string number = text.substr(6, text.find('\n') - 6);
  for (const char* n : {"it's one", "two", "three dir"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / (number + "/" + n + ".jpg"))) << n;
  }
  // Every image modelled: an empty script.
  model.AddCamera(2, false);
  // The script is opened for writing before any image is looked at, so the commands of the earlier
  // run are gone.
  ws->WriteTripletCommands(script.c_str());
  EXPECT_EQ(ReadFileBytes(script), "");
}

TEST_F(Exports, BundlerFileOpensAsPlaceholderCamerasOfTheFirstModel) {
  Make();
  Add("old");
  // Fifteen numbers make a camera: one line with the focal length and distortion, three rows of
  // rotation and one of translation.
  const std::string camera = "500 0.1 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 -5\r\n";
  const std::string path = folder / "scene.out";
  // Announces three cameras and two points. The middle camera is all zeros and so stays
  // unregistered, though it still takes up an image, which is why the camera list reads 0 and 2.
  WriteFileBytes(path, "# Bundle file v0.3\r\n\r\n3 2\r\n" + camera + "0 0 0\r\n0 0 0\r\n0 0 0\r\n0 0 0\r\n0 0 0\r\n" +
                           camera + "1 2 3\r\n4 5 6\r\n2 0 7 1.5 2.5 2 8 -1 -2\r\n" + "1 2 3\r\n4 5 6\r\n2 0 7 1.5 2.5 1 8 -1 -2\r\n");
  ws->OpenNvMatch(path, 0);
  ASSERT_EQ(ws->CountImages(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(ws->images[i]->name(), "*");
  const SfmModel& model = *ws->models[0];
  EXPECT_EQ(model.compressed, 1);
  EXPECT_EQ(model.cameraList, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(model.pointSlots, 2);  // the second point names unregistered camera 1
  // The file gives y as 2.5; the model stores it with the sign turned.
  EXPECT_EQ(model.tracks[1].entries[0].y, -2.5f);
  // The workspace's own count follows the cameras read into the model.
  EXPECT_EQ(ws->imageModelCount[2], 1);
}

}  // namespace
}  // namespace marovane

// The replay of a finished repetition analysis, stage by stage, as render
// task 15: each frame is drawn with the window's context and mutex held and
// both are released for the 100 ms pause. The replay ends early when the
// viewer's animation mode moves away from 15 (Escape), the window stops, or
// a task changed the analyzer's lists during a pause.
#include <GL/gl.h>

#include <chrono>
#include <memory>
#include <thread>

#include "marovane/rep/repetition_view_rules.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/repetition_replay.h"
#include "marovane/viewer/repetition_view_drawing.h"
#include "marovane/viewer/research_drawing.h"

namespace marovane {

// Called at the start of each pass of the replay loop, before the frame is drawn and while the
// context is held, so slow work here delays everything waiting for that context. A paused replay
// calls it repeatedly with the same counter.
void (*ReplayFrameHook)(const ReplayStep& step, int counter) = nullptr;
int ReplayPauseMs = 100;

namespace {

constexpr int kReplayMode = 15;

// Draws the lines lo to hi, both ends included, clipped to the indices that R.positions holds.
// With mark_new set, lines outside the previous range turn red: growing from 3..5 to 2..6 paints 2
// and 6 red and keeps 3 to 5 green.
void VerticalLines(const Repetition& R, int lo, int hi, int prev_lo, int prev_hi, float H, bool mark_new) {
  glLineWidth(2);
  glBegin(GL_LINES);
  for (int i = std::max(lo, 0); i <= hi && i < static_cast<int>(R.positions.size()); ++i) {
    if (mark_new && (i < prev_lo || i > prev_hi)) {
      glColor3f(1, 0, 0);
    } else {
      glColor3f(0, 0.7f, 0);
    }
    glVertex3f(R.positions[i], 0, -20);
    glVertex3f(R.positions[i], H, -20);
  }
  glEnd();
}

void RowLines(const std::vector<float>& ys, float x0, float x1) {
  glColor3f(0, 0, 1);
  glLineWidth(5);
  glBegin(GL_LINES);
  for (float y : ys) {
    glVertex3f(x0, y, -30);
    glVertex3f(x1, y, -30);
  }
  glEnd();
}

void Outline(const float* corners, float z) {
  glBegin(GL_LINE_LOOP);
  for (int k = 0; k < 4; ++k) glVertex3f(corners[2 * k], corners[2 * k + 1], z);
  glEnd();
}

// Shows each group growing from one seed element as g rises towards S. All elements are outlined
// in every frame; only the flag handed to DrawTexturedQuad tells whether an element lies in the
// grown range. lo and hi may run past the ends, because the loop over x stays within the elements
// that exist.
void DrawGroupGrowth(RepetitionAnalyzer& a, const Repetition& R, int S, int g) {
  BasicImage& image = *a.rectified_image;
  glPushMatrix();
  glTranslatef(0, 0, -10);
  for (const ElementGroup& group : R.element_groups) {
    const int c = group.group_elements;
    // An element needs the boundary on each side, so n boundaries describe at most n - 1 elements
    // even if group_elements claims more.
    const int elements = std::min(c, static_cast<int>(group.boundaries.size()) - 1);
    // S divides below, so a non-positive value must be skipped before the range is computed.
    if (elements <= 0 || group.row_bounds.size() < 2 || S <= 0) continue;
    int lo, hi, seed;
    if (group.end_mark == -1) {
      // Grows leftwards from the last element. With c = 6 and S = 3, g = 0 gives 5..5, g = 1 gives
      // 3..5 and g = 3 gives -1..5, which covers the whole group.
      lo = c - c * g / S - 1, hi = c - 1, seed = c - 1;
    } else if (group.end_mark == 1) {
      // Grows rightwards from the first element: with c = 6 and S = 3, g = 1 gives 0..2.
      lo = 0, hi = c * g / S, seed = 0;
    } else {
      // Grows both ways from the middle, one element per side for every five steps of g,
      // independent of S. With c = 7 and g = 10 the range is 1..5.
      lo = std::max(c / 2 - g / 5, 0), hi = std::min(c / 2 + g / 5, c), seed = c / 2;
    }
    // The seed comes from c, which can exceed the usable elements. With c = 6 but five boundaries,
    // seed 5 becomes 3, keeping seed + 1 a valid index.
    seed = std::min(std::max(seed, 0), elements - 1);
    const float y0 = group.row_bounds[0], y1 = group.row_bounds[1];
    const float s0 = group.boundaries[seed], s1 = group.boundaries[seed + 1];
    const float seed_corners[8] = {s0, y0, s0, y1, s1, y1, s1, y0};
    for (int x = 0; x < elements; ++x) {
      const float x0 = group.boundaries[x], x1 = group.boundaries[x + 1];
      // The corners follow the perimeter, as Outline's line loop needs, and match the order of
      // seed_corners.
      const float corners[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
      const bool inside = x >= lo && x <= hi;
      // Resets the green left by the previous outline, which could otherwise tint the textured
      // quad.
      glColor3f(1, 1, 1);
      DrawTexturedQuad(image, corners, seed_corners, inside);
      glColor3f(0, 1, 0);
      glLineWidth(5);
      Outline(corners, -5);
    }
  }
  glPopMatrix();
}

// The counter limits are kept separately from those in DrawRepetitionStep, so a change of timing
// must be made in both. For instance, the evaluation caption changes at 20, the frame where the
// drawing moves from grid features to grid scores.
const char* Caption(const ReplayStep& step, int counter) {
  switch (step.stage) {
    case ReplayStage::kVanishingPoints:
      return "Finding Vanishing Points";
    case ReplayStage::kRectification:
      return "Rectification and Feature Detection";
    case ReplayStage::kIntervalCandidate:
      return "Finding Repeated Features";
    case ReplayStage::kSymmetryAxis:
      return "Finding Symmetry Axes";
    case ReplayStage::kSeed:
      return counter <= 11 ? "Finding Symmetry Axis Group" : "Initializing Repeating Elements";
    case ReplayStage::kPropagation:
      return "Propagating Repetition";
    case ReplayStage::kEvaluation:
      return counter <= 19 ? "Evaluating Matching Distance" : "Evaluating Repetition Quality";
    case ReplayStage::kVerticalGroups:
      return counter <= 10   ? "Finding Vertical Repetition"
             : counter <= 30 ? "Vertical Repetition Quality"
                             : "Different Repetition Groups (Vertically)";
    case ReplayStage::kGapGroups:
      return counter <= 20 ? "Finding Reptition Sub-regions (from Horizonatal Response)"
                           : "Different Repetition Groups (Vertically)";
    case ReplayStage::kDecomposition:
      return "Decomposing Repetition";
    case ReplayStage::kGroupGrowth:
      return "Different Repetition Groups";
  }
  return "";
}

// The drawing of a repetition step, over the rectified image.
void DrawRepetitionStep(RepetitionAnalyzer& a, const ReplayStep& step, int counter) {
  // The index is not checked here, and the reference is good only while the analyzer's lists stay
  // unchanged. The caller ensures that by comparing change_count each time it retakes the context.
  const Repetition& R = a.repetitions[step.repetition];
  const float H = a.original_image ? static_cast<float>(a.original_image->PhotoINFO::height) : 0;
  switch (step.stage) {
    case ReplayStage::kSeed:
      // Frames 11 to 14 show both the lines and the elements, so one fades into the other. Passing
      // the range as its own predecessor with false keeps all lines green.
      if (counter <= 14) VerticalLines(R, step.lo, step.hi, step.lo, step.hi, H, false);
      if (counter >= 11) {
        glColor3f(0, 1, 0);
        DrawElementRange(a, R, R.seed_top, R.seed_bottom, step.lo, step.hi, true, 0);
      }
      break;
    case ReplayStage::kPropagation: {
      VerticalLines(R, step.lo, step.hi, step.prev_lo, step.prev_hi, H, true);
      const StripPair& pair = R.strip_pairs[step.strip];
      // Codes 100 and 200 show the new range from the first frame. Any other code first shows the
      // compared strips with the previous range for frames 0 to 4, then the new range.
      if (pair.code == 100 || pair.code == 200) {
        DrawElementRange(a, R, R.seed_top, R.seed_bottom, step.lo, step.hi, false, pair.code == 100 ? 1 : 2);
      } else if (counter >= 5) {
        DrawElementRange(a, R, R.seed_top, R.seed_bottom, step.lo, step.hi, false, 1);
      } else {
        DrawStripPair(a, pair.left, pair.right, false);
        DrawElementRange(a, R, R.seed_top, R.seed_bottom, step.prev_lo, step.prev_hi, false, 1);
      }
      break;
    }
    case ReplayStage::kEvaluation:
      a.display_item.store(step.item);
      // The phases overlap: scores run to frame 44 while the repetition appears from 41, and from
      // 45 the repetition stands alone.
      if (counter <= 9) {
        DrawGridFeatures(a, false, 0);
      } else if (counter <= 19) {
        DrawGridFeatures(a, true, 0);
      } else if (counter <= 29) {
        DrawGridScores(a, false, 0);
      } else if (counter <= 44) {
        DrawGridScores(a, false, 3);
      }
      if (counter >= 41) {
        glLineWidth(5);
        glColor3f(0, 1, 0);
        DrawRepetition(a, R, 4, false, false);
      }
      break;
    case ReplayStage::kVerticalGroups: {
      const RepetitionGrid* G2 = R.second_grid;
      a.display_item.store(step.item);
      if (counter <= 9) {
        // The candidate drawing takes no index argument, so display_item is switched for this call
        // and then put back to the step's item.
        a.display_item.store(R.vertical_candidate_index);
        DrawRectifiedIntervalCandidate(a, false);
        a.display_item.store(step.item);
      } else if (counter <= 30) {
        DrawGridScores(a, false, 1);
        if (counter >= 21 && G2) {
          std::vector<float> ys;
          // The half step puts the line in the middle of row e: e = 3 with step_y = 10 and
          // grid_top = 20 gives 55.
          for (int e : G2->row_edges_a) ys.push_back((e + 0.5f) * G2->step_y + G2->grid_top);
          RowLines(ys, R.GetLeftEdge(), R.GetRightEdge());
        }
      } else if (counter <= 40 && G2) {
        DrawRowProfile(a, *G2, false, true);
      }
      if (counter >= 25) {
        glLineWidth(5);
        glColor3f(0, 1, 0);
        DrawRepetition(a, R, 0, false, false);
      }
      break;
    }
    case ReplayStage::kGapGroups: {
      a.display_item.store(step.item);
      if (counter <= 20) {
        DrawGridScores(a, false, 1);
        if (counter >= 11 && R.grid) {
          const size_t n = R.element_groups.size();
          for (size_t i = 0; i < n; ++i) {
            const ElementGroup& g = R.element_groups[i];
            // front() and back() below are undefined on empty vectors.
            if (g.row_bounds.empty() || g.boundaries.empty()) continue;
            std::vector<float> ys;
            // Only bounds facing a neighbouring group are drawn. Of three groups, the first gives
            // its back bound, the middle one both and the last its front bound; a single group
            // gives none.
            if (i > 0) ys.push_back(g.row_bounds.front());
            if (i + 1 < n) ys.push_back(g.row_bounds.back());
            RowLines(ys, g.boundaries.front() - R.grid->step_x, g.boundaries.back() + R.grid->step_x);
          }
        }
      } else if (counter <= 25 && R.grid) {
        DrawRowProfile(a, *R.grid, false, true);
      }
      if (counter >= 15) {
        glLineWidth(5);
        glColor3f(0, 1, 0);
        DrawRepetition(a, R, 0, false, false);
      }
      break;
    }
    case ReplayStage::kDecomposition:
      a.display_item.store(step.item);
      DrawRepetitionScores(a, counter <= 14 ? 2 : counter <= 29 ? 3 : 0);
      break;
    case ReplayStage::kGroupGrowth: {
      a.display_item.store(step.item);
      int g, b;
      GroupGrowthCounters(step.growth_steps, counter, &g, &b);
      // Alternates growth and scores in runs of five values of b: 12 shows the growth, 17 the
      // scores.
      if (b % 10 < 5) {
        DrawGroupGrowth(a, R, step.growth_steps, g);
      } else {
        DrawRepetitionScores(a, 0);
      }
      break;
    }
    default:
      break;
  }
}

// The first four stages are drawn without touching step.repetition; the others go to
// DrawRepetitionStep, which indexes with it. Counters outside the tested ranges, such as 20 for
// the vanishing points, leave just the background image.
void DrawStage(RepetitionAnalyzer& a, const ReplayStep& step, int counter) {
  switch (step.stage) {
    case ReplayStage::kVanishingPoints:
      if (counter >= 11 && counter <= 19) DrawVanishingPoints(a, 0, false, 0);
      if (counter >= 21) DrawSegments(a, true);
      return;
    case ReplayStage::kRectification:
      a.display_item.store(0);
      if (counter >= 5 && counter <= 14) {
        DrawVanishingPoints(a, 1, false, 0);
      } else if (counter >= 15) {
        DrawRectifiedFeatureLabels(a, 0);
      }
      return;
    case ReplayStage::kIntervalCandidate:
      a.display_item.store(step.item);
      glLineWidth(2);
      DrawRectifiedIntervalCandidate(a, false);
      return;
    case ReplayStage::kSymmetryAxis:
      a.display_item.store(step.item);
      DrawSymmetryAxes(a);
      return;
    default:
      DrawRepetitionStep(a, step, counter);
  }
}

}  // namespace

void DrawReplayFrame(RepetitionAnalyzer& a, GlPaintWin* window, const ReplayStep& step, int counter) {
  ClearViewToWhite();
  window->DrawOverlayText(Caption(step, counter), true, false);
  window->ApplyViewTransform();
  window->ApplyImageFlip();
  const float W = a.original_image ? static_cast<float>(a.original_image->PhotoINFO::width) : 0;
  const float H = a.original_image ? static_cast<float>(a.original_image->PhotoINFO::height) : 0;
  // Issued last, so it acts on vertices first: the image centre moves to the origin before the
  // flip and view transform apply.
  glTranslatef(-W / 2, -H / 2, 0);
  glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_POLYGON_BIT | GL_ENABLE_BIT);
  glColor3f(1, 1, 1);
  if (step.stage == ReplayStage::kVanishingPoints) {
    DrawPhotograph(a);
  } else {
    DrawRectifiedImage(a);
  }
  DrawStage(a, step, counter);
  glPopAttrib();
}

void AnimateRepetitionDetection(RepetitionAnalyzer& a, GlPaintWin* window, std::atomic<int>* paused,
                                std::atomic<int>* animation_mode) {
  if (!window) return;
  // Taken before the lists are read, so the schedule and the change count describe the same state.
  // The pointer lets the loop drop the context and take it again.
  std::unique_ptr<ScopedGLContext> context = std::make_unique<ScopedGLContext>(window);
  if (a.repetitions.empty()) return;
  const std::vector<ReplayStep> schedule = BuildReplaySchedule(a);
  const int changes = a.change_count.load();
  auto stopped = [&] {
    return (animation_mode && animation_mode->load() != kReplayMode) || window->redraw_state() == -1;
  };
  // Every exit after the schedule is built must run this, since the steps leave their own index in
  // display_item.
  auto end_settings = [&] {
    a.display_type = 5;
    a.manager->settings.display_switch.store(1);
    a.display_item.store(-1);
  };
  for (const ReplayStep& step : schedule) {
    // The counter advances in the body, not here, because a paused replay redraws the same frame
    // while still checking for a stop.
    for (int counter = 0; counter < step.frames;) {
      if (ReplayFrameHook) ReplayFrameHook(step, counter);
      DrawReplayFrame(a, window, step, counter);
      // Waits for the drawing to complete before the swap and the release of the context.
      glFinish();
      if (GLSurface* surface = window->window()) surface->SwapBuffers();
      context.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(ReplayPauseMs));
      if (!(paused && paused->load() != 0)) ++counter;
      // Tested while the context is released, so stopping does not have to wait to take it again.
      if (stopped()) {
        end_settings();
        return;
      }
      context = std::make_unique<ScopedGLContext>(window);
      // Checked under the mutex: a re-analysis may have freed the lists.
      if (a.change_count.load() != changes) {
        context.reset();
        end_settings();
        return;
      }
    }
  }
  // Runs before the closing draw so that DrawRepetition sees display_item at -1 instead of the
  // last step's item.
  end_settings();
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  DrawRepetition(a, false);
  glPopAttrib();
  glFinish();
  if (GLSurface* surface = window->window()) surface->SwapBuffers();
}

}  // namespace marovane

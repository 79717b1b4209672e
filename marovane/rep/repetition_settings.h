// Every tunable value of the repetition analysis in one record. The manager
// holds the live copy and two presets; the console thread changes single
// values while the task thread and the renderer read them, so the numbers are
// atomics and a stage reads a field once per call. One table (word, member,
// both defaults, rule) drives the defaults, the "rep" words and the copies.
#pragma once

#include <atomic>
#include <string>

namespace marovane {

struct RepetitionSettings {
  RepetitionSettings() { SetDefaults(false); }
  RepetitionSettings(const RepetitionSettings&) = delete;
  RepetitionSettings& operator=(const RepetitionSettings&) = delete;

  // Every field its default; middlebury selects the Middlebury column.
  void SetDefaults(bool middlebury);
  // Field by field (each an atomic store).
  void CopyFrom(const RepetitionSettings& other);
  // Applies the "rep" word to its field with the number; false when the
  // word names no field.
  bool ApplyWord(const char* word, double number);
  // The ".rect" file of a photograph's path without extension.
  std::string MakeRectFileName(const std::string& base) const;

  std::atomic<float> line;
  std::atomic<int> novp;
  std::atomic<int> usek;
  std::atomic<int> tweak;
  std::atomic<int> ee;
  std::atomic<int> vfit;
  std::atomic<double> ct;
  std::atomic<double> ct_scale;
  std::atomic<double> ct_floor;
  std::atomic<double> sym_ratio;
  std::atomic<int> ccb;
  std::atomic<int> max_cluster_items;
  std::atomic<int> vcb;
  std::atomic<float> sym_tol;
  std::atomic<int> scale_levels;
  std::atomic<int> scale_div_a;
  std::atomic<int> scale_div_b;
  std::atomic<int> scale_div_c;
  std::atomic<int> row_search_max;
  std::atomic<int> row_mode;
  std::atomic<int> ofix;
  std::atomic<int> interval_mult;
  std::atomic<int> min_support;
  std::atomic<int> clip_profile_peaks;
  std::atomic<int> max_rows;
  std::atomic<float> tol_gain;
  std::atomic<float> tol_offset;
  std::atomic<float> gs;
  std::atomic<int> grid_step;
  std::atomic<float> rj;
  std::atomic<float> mag;
  std::atomic<int> fu;
  std::atomic<int> max_skipped_half_steps;
  std::atomic<int> prop_enable;
  std::atomic<int> seg_enable;
  std::atomic<int> element_extend;
  std::atomic<int> prop_half;
  std::atomic<float> vst;
  std::atomic<int> clicked_state;
  std::atomic<int> display_switch;
  std::atomic<int> selected_index;
  std::atomic<int> vrd;
  std::atomic<int> vhs;
  std::atomic<int> caps;
  std::atomic<int> as;
  std::atomic<int> rsz;
  std::atomic<int> dist_flip;
  std::atomic<int> dist_size_check;
  std::atomic<int> dist_all_levels;
  std::atomic<int> ras;
  std::atomic<int> no_rep_descriptor;
  std::atomic<float> dvt;
  std::atomic<float> dvf;
  std::atomic<int> dm;
  std::atomic<int> cmax;
  std::atomic<int> ac;
  std::atomic<int> bt;
  std::atomic<int> lf;
  std::atomic<int> fuse;
  std::atomic<int> nox;
  std::atomic<int> nov;
  std::atomic<int> sc;
  std::atomic<int> vc;
  std::atomic<int> rc;
  std::atomic<int> xc;
  std::atomic<int> ecl2;
  std::atomic<int> xt;
  std::atomic<int> edge;
  std::atomic<int> edgea;
  std::atomic<int> gci;
  std::atomic<int> gct;
  std::atomic<int> rin;
  std::atomic<int> sin;
  std::atomic<int> local;
  std::atomic<int> gr;
  std::atomic<int> gocc;
  std::atomic<int> o1;
  std::atomic<int> os;
  std::atomic<int> or_;  // the word "or" (a C++ keyword as a name)
  std::atomic<int> ox;
  std::atomic<int> osw;
  // Menu switch 33448, read by no stage.
  std::atomic<int> reflective_symmetry;
};

}  // namespace marovane

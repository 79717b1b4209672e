// Feature claims of SfmModel: conflict lists for features that several points
// claim, and the operations that create, resolve and block them.
#include <algorithm>

#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

// A feature's entry in featurePoint is 0 when free, a positive point id when claimed once, and
// minus a list id when contested. Refusing ids below 2 means that neither 0 nor the blocked value
// -1 can be taken for a list. Don't hold the pointer across AllocConflictList, which can grow the
// storage.
ConflictList* SfmModel::ConflictAt(int c) {
  return c >= 2 && c < static_cast<int>(conflicts.size()) ? &conflicts[c] : nullptr;
}

const ConflictList* SfmModel::ConflictAt(int c) const {
  return c >= 2 && c < static_cast<int>(conflicts.size()) ? &conflicts[c] : nullptr;
}

// A recycled list comes back with count 0 but its old ids still in place, so the user must reset
// it, as LinkFeature does.
int SfmModel::AllocConflictList() {
  if (!freeConflicts.empty()) {
    const int c = freeConflicts.back();
    freeConflicts.pop_back();
    return c;
  }
  // Ids 0 and 1 are reserved; a model used before Reset still never hands them out.
  if (conflicts.size() < 2) conflicts.resize(2);
  conflicts.emplace_back();
  return static_cast<int>(conflicts.size()) - 1;
}

// Adds a claim without evicting anybody, unlike SetFeaturePoint. A free feature simply becomes
// p's. If point 7 holds it and 9 claims it, a list {7, 9} is made, the entry turns into minus the
// list id, and both points are marked as conflicting. The point's own track or pointFeature row is
// not changed.
void SfmModel::LinkFeature(int p, int image, int f) {
  if (!HasFeatureTable(image, f)) return;
  const int e = featurePoint[image][f];
  if (e == p) return;
  if (e == 0) {
    featurePoint[image][f] = p;
    return;
  }
  if (e > 0) {
    const int c = AllocConflictList();
    ConflictList& list = conflicts[c];
    list = ConflictList();
    list.ids[0] = e;
    list.ids[1] = p;
    list.count = 2;
    featurePoint[image][f] = -c;
    points[e].projections = kConflictingPoint;
    points[p].projections = kConflictingPoint;
    return;
  }
  ConflictList* list = ConflictAt(-e);
  if (!list) return;  // a blocked feature takes no claims
  // An id of 0 is a place emptied by RemovePoint and is reused before the list grows. A full list
  // refuses p and leaves it unmarked.
  int* slot = std::find(list->ids, list->ids + list->count, 0);
  if (slot == list->ids + list->count) {
    if (list->count >= ConflictList::kMaxIds) return;
    slot = &list->ids[list->count++];
  }
  *slot = p;
  points[p].projections = kConflictingPoint;
}

// Gives the feature to p alone, removing the other points that claim it, and records it in p's own
// index as well.
void SfmModel::SetFeaturePoint(int p, int image, int f) {
  if (!HasFeatureTable(image, f)) return;
  const int e = featurePoint[image][f];
  if (e != p) {
    if (e < -1) {
      ReleaseConflictList(-e, p);
    } else if (e > 0) {
      RemovePoint(e);
    }
    // Written after the removals, because RemovePoint clears the entries of the point it removes.
    featurePoint[image][f] = p;
  }
  if (compressed) {
    if (p <= 0 || p >= static_cast<int>(tracks.size())) return;
    float xy[2] = {0, 0};
    if (const BasicImage* photo = Image(image)) GetCenteredFeature(*photo, f, xy);
    tracks[p].Append(image, f, xy, ImageCount());
  } else if (image < static_cast<int>(pointFeature.size()) && pointFeature[image] && p < pointCapacity) {
    pointFeature[image][p] = static_cast<int16_t>(f);
  }
}

// Removes every listed point except the kept ones and puts the list up for reuse. The feature
// entry still names the list afterwards; the caller must overwrite it.
void SfmModel::ReleaseConflictKeeping(int c, int keep1, int keep2) {
  ConflictList* list = ConflictAt(c);
  // An emptied list is already on the free stack; pushing it twice would hand
  // one list to two features.
  if (!list || list->count == 0) return;
  // RemovePoint zeroes ids in the live list, so the loop walks a copy.
  const ConflictList ids = *list;
  for (int k = 0; k < ids.count; ++k) {
    const int q = ids.ids[k];
    if (q > 0 && q != keep1 && q != keep2) RemovePoint(q);
  }
  conflicts[c].count = 0;
  freeConflicts.push_back(c);
}

void SfmModel::ReleaseConflictList(int c, int keep) { ReleaseConflictKeeping(c, keep, keep); }

void SfmModel::ReleaseConflictList(int c, int keep1, int keep2) { ReleaseConflictKeeping(c, keep1, keep2); }

// Makes p the sole owner of each contested feature it has in its index, at the cost of the rival
// points. Free, singly claimed and blocked features are left alone.
void SfmModel::ResolveConflictsFor(int p) {
  auto resolve = [&](int image, int f) {
    if (!HasFeatureTable(image, f)) return;
    const int e = featurePoint[image][f];
    if (e >= -1) return;
    ReleaseConflictList(-e, p);
    featurePoint[image][f] = p;
  };
  if (compressed) {
    if (p <= 0 || p >= static_cast<int>(tracks.size())) return;
    const CompressedTrack& track = tracks[p];
    for (int k = 0; k < track.count; ++k) resolve(track.entries[k].image, track.entries[k].feature);
    return;
  }
  if (p <= 0 || p >= pointCapacity) return;
  for (size_t i = 0; i < pointFeature.size(); ++i) {
    if (pointFeature[i] && pointFeature[i][p] != -1) resolve(static_cast<int>(i), pointFeature[i][p]);
  }
}

// Not a pure query: a list that has reached kMaxIds is released, its points are removed and the
// feature is blocked from then on. Emptied places count towards that limit.
int SfmModel::CheckFeatureUsable(int image, int f) {
  if (!HasFeatureTable(image, f)) return 0;
  const int e = featurePoint[image][f];
  if (e >= 0) return 1;
  if (e == kBlockedFeature) return 0;
  const ConflictList* list = ConflictAt(-e);
  if (list && list->count < ConflictList::kMaxIds) return 1;
  ReleaseConflictList(-e, 0);
  featurePoint[image][f] = kBlockedFeature;
  return 0;
}

// v is a feature entry: a point id, or minus a list id. Only points with exactly two projections
// are marked; 0 and -1 do nothing.
void SfmModel::MarkConflicting(int v) {
  auto mark = [&](int q) {
    if (q > 0 && q < static_cast<int>(points.size()) && points[q].projections == 2) {
      points[q].projections = kConflictingPoint;
    }
  };
  if (v > 0) {
    mark(v);
  } else if (const ConflictList* list = ConflictAt(-v)) {
    for (int k = 0; k < list->count; ++k) mark(list->ids[k]);
  }
}

// Compares the two entries: the same point, a point found in the other's list, or two lists with a
// common id, as {4, 7} and {7, 9} share 7.
int SfmModel::SamePoint(int image1, int f1, int image2, int f2) const {
  const int e1 = FeatureEntry(image1, f1), e2 = FeatureEntry(image2, f2);
  if (e1 == 0 || e2 == 0) return 0;
  if (e1 == e2) return 1;
  if (e1 > 0 && e2 > 0) return 0;
  auto contains = [](const ConflictList* list, int q) {
    // Zero stands for an emptied place, so two lists that both have one don't match by it.
    return list && q != 0 && std::find(list->ids, list->ids + list->count, q) != list->ids + list->count;
  };
  if (e1 < 0 && e2 < 0) {
    const ConflictList* a = ConflictAt(-e1);
    const ConflictList* b = ConflictAt(-e2);
    if (!a || !b) return 0;
    for (int k = 0; k < a->count; ++k) {
      if (contains(b, a->ids[k])) return 1;
    }
    return 0;
  }
  const int point = e1 > 0 ? e1 : e2;
  const int list = e1 > 0 ? e2 : e1;
  // A point with more than two projections is not matched through a list, even if its id is there.
  if (point >= static_cast<int>(points.size()) || points[point].projections > 2) return 0;
  return contains(ConflictAt(-list), point);
}

}  // namespace marovane

/*
 * Binds the text keys of the parameter file to the members of SfmParams and gives a new object its
 * defaults from the same rows. The table is built once, on first request, and shared read-only
 * from then on. The constructor runs ApplyConfigDefaults over it, so a fresh object already holds
 * values in their stored form, such as cosines where the file has degrees. The reader and the
 * writer in config_table.h work from a table of this type too, so a parameter's key, default and
 * conversion are changed in one row here.
 */
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

using Line = ConfigLine<SfmParams>;
using P = SfmParams;
// For angles given in degrees and held as cos². A default of 4 is stored as about 0.9951 and one
// of 2 as about 0.9988, so a larger angle means a smaller stored value, and comparisons against
// the field run the other way round. Use it only with float or double members: an integer member
// would truncate the result to 0, and the writer converts back to degrees for floating types only.
constexpr ConfigRule kCos2 = ConfigRule::CosSquaredDegrees;

// Row order is the order of the written file, so each comment row has to stay directly above the
// keys it explains. Lookup ignores case and takes the first match, which means a second row with
// the same key would never be read. Comment rows need their leading '#', or reading the file back
// would treat their first word as a key. Keep them short as well, since the reader discards at
// most 255 characters after the first word.
ConfigTable<SfmParams> MakeTable() {
  // Defaults are in the file's units and pass through the row's rule, then are converted to the
  // member's type, so a fraction needs a floating member. The focal ratio row fills two members at
  // once: a file value of 0.01 is raised to 0.02 in both. Radial distortion is clamped, so 5 is
  // stored as 2. The read-only rows at the end still receive defaults and accept values from a
  // file, but a changed value is lost on writing.
  return {
      Line::Comment("############################################"),
      Line::Comment("#Default ratio between focal length and max(width,height)"),
      Line::Comment("#This parameter is very useful for super-wide-angle images"),
      Line::Comment("#Change this parameter before launching Marovane"),
      Line::Mirrored("param_default_focal_ratio", &P::defaultFocalRatio, &P::focalRatioCopy, 1.2,
                     ConfigRule::FocalRatioFloor),
      Line::Comment("#Enable radial distortion (1 to enable, 0 to disable)"),
      Line::Key("param_radial_distortion", &P::radialDistortion, 1, ConfigRule::ClampZeroToTwo),
      Line::Blank(),
      Line::Comment("#Bundle adjustment configuration"),
      Line::Key("param_bundle_full_frequency", &P::bundleFullFrequency, 5),
      Line::Key("param_bundle_full_iteration", &P::bundleFullIteration, 100),
      Line::Key("param_bundle_part_size", &P::bundlePartSize, 20),
      Line::Key("param_bundle_part_iteration", &P::bundlePartIteration, 5),
      Line::Key("param_bundle_stop_mse", &P::bundleStopMse, 0.25),
      Line::Blank(),
      Line::Comment("#Two parameters for saving graphic memory. "),
      Line::Comment("#Skip visualization data as much as possible (use 1 to save memory)"),
      Line::Key("param_less_visualization_data", &P::lessVisualizationData, 0),
      Line::Comment("#The number of images that allows thumbnail textures and pixel loading."),
      Line::Key("param_visual_data_budget", &P::visualDataBudget, 500),
      Line::Blank(),
      Line::Comment("#Parameters for using CMVS/PMVS (by Ondrel)"),
      Line::Key("param_cmvs_max_images", &P::cmvsMaxImages, 50),
      Line::Key("param_pmvs_min_image", &P::pmvsMinImage, 3),
      Line::Key("param_pmvs_level", &P::pmvsLevel, 1),
      Line::Key("param_pmvs_csize", &P::pmvsCsize, 2),
      Line::Key("param_pmvs_threshold", &P::pmvsThreshold, 0.7),
      Line::Key("param_pmvs_wsize", &P::pmvsWsize, 7),
      Line::Comment("#Thread parameter for PMVS: 0 means one-thread per core."),
      Line::Key("param_pmvs_max_cpus", &P::pmvsMaxCpus, 0),
      Line::Comment("#Reducing image size for faster reconstruction? "),
      Line::Comment("#Specifying the maximum image size (disabled when set to 0)"),
      Line::Key("param_pmvs_image_reduce", &P::pmvsImageReduce, 0),
      Line::Comment("#The number of threads for image undistortion (0 means one-thread per core)"),
      Line::Key("param_undistortion_thread_num", &P::undistortionThreads, 0),
      Line::Blank(),
      Line::Comment("#GPS threshold in meter (0 to disable) for pair-wise image matching (beta)"),
      Line::Key("param_gps_threshold", &P::gpsThreshold, 0),
      Line::Comment("#GPS variance used for GPS-based 3D transformation (beta)"),
      Line::Key("param_gps_variance", &P::gpsVariance, 10),
      Line::Key("param_gps_ignore_exif_altitude", &P::gpsIgnoreExifAltitude, 1),
      Line::Blank(),
      Line::Comment("#The threshold for triangulation angle of tracks"),
      Line::Key("param_triangle_angle_min_new", &P::newTrackAngleCos2, 4, kCos2),
      Line::Key("param_triangle_angle_min_tv", &P::twoViewAngleCos2, 2, kCos2),
      Line::Key("param_forward_dot_threshold", &P::forwardDotThreshold, 2, ConfigRule::CosDegrees),
      Line::Blank(),
      Line::Comment("#Threshold of  the number of projections for adding a new camera"),
      Line::Key("param_new_cam_projection_min", &P::newCameraProjectionMin, 20),
      Line::Comment("#Threshold for RANSAC (normalized case and unormalized)"),
      Line::Key("param_pose_estimation_normalized", &P::poseNormalized, 1),
      Line::Key("param_pose_estimation_threshold", &P::poseThreshold, 64),
      Line::Key("param_pose_estimation_threshold_normalized", &P::poseThresholdNormalized, 8e-6),
      Line::Key("param_pose_estimation_ratio_max", &P::poseRatioMax, 10),
      Line::Comment("#Whether adjust focal length to reasonable range for p3p"),
      Line::KeyWide("param_pose_estimation_adjust_f", &P::adjustFocal, 0),
      Line::Comment("#Re-esitimate camera with P3P after standard DLT"),
      Line::KeyWide("param_pose_estimation_enforce_p3p", &P::enforceP3P, 1),
      Line::Key("param_p3p_inlier_ratio_min", &P::p3pInlierRatio, 0.4),
      Line::Key("param_refine_p3p_inlier_ratio_min", &P::refineP3PInlierRatio, 0.4),
      Line::Blank(),
      Line::Comment("#Whether merges tracks (e.g. merge track ABC and CDE to ABCDE if projection error is small)"),
      Line::Key("param_merge_tracks", &P::mergeTracks, 1),
      Line::Key("param_merge_track_threshold", &P::mergeTrackThreshold, 32),
      Line::Comment("#Whether ignore points( that have conflicting tracks) in bundle adjustment"),
      Line::Key("param_mark_conflicting_tracks", &P::markConflictingTracks, 1),
      Line::Blank(),
      Line::Comment("#Threhold for adding a point to existing track and making new tracks"),
      Line::Key("param_projection_threshold", &P::projectionThreshold, 320),
      Line::Key("param_new_track_threshold", &P::newTrackThreshold, 320),
      Line::Key("param_harvest_threshold", &P::harvestThreshold, 3200),
      Line::Blank(),
      Line::Comment("#Threshold of error-per-point for removing tracks that have large projection errors"),
      Line::Key("param_track_threshold", &P::trackThreshold, 8),
      Line::Comment("#Filter unstable points (small triangulation angle)"),
      Line::Key("param_remove_unstable_tracks", &P::removeUnstableTracks, 1),
      Line::Blank(),
      Line::Comment("#The minimum inlier matches for a pair to be considered correct"),
      Line::Key("param_pair_inlier_num_min", &P::pairInlierMin, 15),
      Line::Blank(),
      Line::Comment("#The thresholds for selecting a starting pair "),
      Line::Comment("#Homography threshold : the maximum percent of points on a plane"),
      Line::Key("param_init_h_ratio_max", &P::initHomographyRatio, 0.4),
      Line::Comment("#Inlier count threshold : the minimum number of matches"),
      Line::Key("param_init_inlier_min", &P::initInlierMin, 30),
      Line::Comment("#Triangulation angle threshold: minimum average triangulation angle"),
      Line::Key("param_init_aa_min", &P::initAngleMin, 2),
      Line::Blank(),
      Line::Comment("#Reconstruct one model or multiple?"),
      Line::Key("param_search_multiple_models", &P::searchMultipleModels, 1),
      Line::Comment("#Maximum images shared by two 3D models"),
      Line::Key("param_image_reuse_max", &P::imageReuseMax, 10),
      Line::Blank(),
      Line::Blank(),
      // Read, never written.
      Line::Key("param_projection_distortion", &P::projectionDistortion, 0).ReadOnlyKey(),
      Line::Key("param_point_readd_freq", &P::pointReaddFreq, 0.25).ReadOnlyKey(),
      Line::Key("param_merge_inlier_threshold", &P::mergeInlierThreshold, 100).ReadOnlyKey(),
      Line::Key("param_merge_point_min_image", &P::mergePointMinImage, 3).ReadOnlyKey(),
      Line::Key("param_merge_proj_threshold", &P::mergeProjectionThreshold, 1600).ReadOnlyKey(),
      Line::Text("param_rep_database_folder", &P::repDatabaseFolder, "").ReadOnlyKey(),
      Line::Text("param_rep_experiment_folder", &P::repExperimentFolder, "").ReadOnlyKey(),
      Line::Text("param_rep_middlebury_folder", &P::repMiddleburyFolder, "").ReadOnlyKey(),
  };
}

}  // namespace

// Returns the one shared table by reference; it lives until static destruction, so callers may
// keep the reference and need no copy.
const ConfigTable<SfmParams>& SfmParamsKeyTable() {
  // A local static is initialised on first use, and thread-safely, so an SfmParams constructed
  // during static initialisation elsewhere still finds a full table. MakeTable must not create an
  // SfmParams: its constructor calls this function and would re-enter the unfinished
  // initialisation.
  static const ConfigTable<SfmParams> table = MakeTable();
  return table;
}

// Only members named in a row are set here. A new member without a row needs its own initialiser,
// or it is left as default initialisation leaves it.
SfmParams::SfmParams() { ApplyConfigDefaults(SfmParamsKeyTable(), *this); }

}  // namespace marovane

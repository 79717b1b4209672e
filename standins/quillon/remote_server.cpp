/*
 * Answers detector requests that arrive as frames, one connection at a time. ServeOne accepts a
 * peer, creates a detector for it and repeats one cycle: receive a frame, look its operation up in
 * a table, let the handler check the payload and call the detector, send the reply. What a client
 * sets up therefore lasts for its connection and is not seen by the next one. A handler that
 * returns false ends the connection without a reply.
 */
#include "standins/quillon/remote_server.h"

#include <memory>
#include <vector>

#include "standins/quillon/remote_protocol.h"

namespace quillon {
namespace {

// Lets unique_ptr release the detector through Destroy instead of delete, on whichever path
// ServeOne is left.
struct DestroyDetector {
  void operator()(Detector* detector) const { detector->Destroy(1); }
};

struct Session {
  std::unique_ptr<Detector, DestroyDetector> detector;
  Frame reply;
};

// Each handler reads its request and fills the reply; false: bad request.
using Handler = bool (*)(PayloadReader& request, Session& session);

// The run's result travels as the frame's status and the feature count as its payload, the form
// RemoteClient::RunCall reads.
bool CountReply(Session& session, int status) {
  PayloadWriter out;
  out.Int(session.detector->FeatureCount());
  session.reply.code = static_cast<uint32_t>(status);
  session.reply.payload = out.bytes();
  return true;
}

bool HandleCheck(PayloadReader& request, Session& session) {
  if (!request.AtEnd()) return false;
  session.reply.code = static_cast<uint32_t>(session.detector->CheckContext());
  return true;
}

bool HandleParseArguments(PayloadReader& request, Session& session) {
  int32_t count = 0;
  if (!request.Int(&count) || count < 0 || count > kMaxRemoteWords) return false;
  // Created at full size before any c_str() is taken; a vector that grew here could move its
  // strings and leave argv with dangling pointers.
  std::vector<std::string> words(count);
  std::vector<const char*> argv;
  for (std::string& word : words) {
    if (!request.Text(&word)) return false;
    argv.push_back(word.c_str());
  }
  // Checked before the detector is called, so a request with trailing bytes has no effect on it.
  if (!request.AtEnd()) return false;
  session.detector->ParseArguments(count, argv.data());
  return true;
}

bool HandleSetMaxDimension(PayloadReader& request, Session& session) {
  int32_t n = 0;
  if (!request.Int(&n) || !request.AtEnd()) return false;
  session.detector->SetMaxDimension(n);
  return true;
}

bool HandleRunOnImage(PayloadReader& request, Session& session) {
  int32_t width = 0, height = 0;
  if (!request.Int(&width) || !request.Int(&height) || width <= 0 || height <= 0 || width > kMaxRemoteSide ||
      height > kMaxRemoteSide) {
    return false;
  }
  // Points into the request's payload without a copy, so the pixels are valid until the next frame
  // is received. A 40 x 30 image must have exactly 1200 bytes after its two sides.
  const uint8_t* pixels = request.View(static_cast<size_t>(width) * height);
  if (!pixels || !request.AtEnd()) return false;
  int ok = session.detector->RunOnImage(width, height, pixels, kLuminance, kUnsignedByte);
  return CountReply(session, ok);
}

// count, flag, 4 * count finite floats
bool ReadKeypointList(PayloadReader& request, std::vector<float>* list, int32_t* flag) {
  int32_t count = 0;
  if (!request.Int(&count) || !request.Int(flag) || count < 0 || count > kMaxRemoteKeypoints) return false;
  list->resize(4 * static_cast<size_t>(count));
  // The count has to agree with the payload exactly: Floats fails when there are too few values,
  // AtEnd when something follows them.
  return request.Floats(list->data(), list->size()) && request.AtEnd();
}

bool HandleSetKeypointList(PayloadReader& request, Session& session) {
  std::vector<float> list;
  int32_t flag = 0;
  if (!ReadKeypointList(request, &list, &flag)) return false;
  session.detector->SetKeypointList(static_cast<int>(list.size() / 4), list.data(), flag);
  return true;
}

bool HandleRunOnKeypoints(PayloadReader& request, Session& session) {
  std::vector<float> list;
  int32_t flag = 0;
  if (!ReadKeypointList(request, &list, &flag)) return false;
  int ok = session.detector->RunOnKeypoints(static_cast<int>(list.size() / 4), list.data(), flag);
  return CountReply(session, ok);
}

bool HandleGetFeatures(PayloadReader& request, Session& session) {
  if (!request.AtEnd()) return false;
  int count = session.detector->FeatureCount();
  // All keypoints come first, then all descriptors. Three features give 4 + 48 + 1536 = 1588
  // bytes.
  std::vector<float> keys(4 * static_cast<size_t>(count)), descriptors(128 * static_cast<size_t>(count));
  session.detector->GetFeatures(keys.data(), descriptors.data());
  PayloadWriter out;
  out.Int(count);
  out.Floats(keys.data(), keys.size());
  out.Floats(descriptors.data(), descriptors.size());
  session.reply.payload = out.bytes();
  return true;
}

struct HandlerRow {
  uint32_t operation;
  Handler handler;
};

// A new operation needs a row here; without one FindHandler returns null and the request ends its
// connection.
constexpr HandlerRow kHandlers[] = {
    {kOpCheck, &HandleCheck},
    {kOpParseArguments, &HandleParseArguments},
    {kOpRunOnImage, &HandleRunOnImage},
    {kOpSetKeypointList, &HandleSetKeypointList},
    {kOpRunOnKeypoints, &HandleRunOnKeypoints},
    {kOpGetFeatures, &HandleGetFeatures},
    {kOpSetMaxDimension, &HandleSetMaxDimension},
};

Handler FindHandler(uint32_t operation) {
  for (const HandlerRow& row : kHandlers) {
    if (row.operation == operation) return row.handler;
  }
  return nullptr;
}

}  // namespace

bool RemoteServer::Listen(const std::string& address, int port, std::string* error) {
  return listener_.Listen(address, port, error);
}

bool RemoteServer::ServeOne() {
  SocketStream peer = listener_.Accept();
  if (!peer.IsOpen()) return false;
  Session session;
  session.detector.reset(make_detector_());
  // Without a detector this connection is dropped, but true lets the caller go on to the next one.
  if (!session.detector) return true;
  Frame request;
  while (ReceiveFrame(peer, kMaxRequestPayload, &request)) {
    Handler handler = FindHandler(request.code);
    PayloadReader reader(request.payload);
    // Starts from status 0 and no payload, which is what the handlers that only set something send
    // back; the payload of an earlier run must not be sent again.
    session.reply = Frame();
    if (!handler || !handler(reader, session)) break;
    if (!SendFrame(peer, session.reply.code, session.reply.payload)) break;
  }
  // Also reached after a refused request: false is kept for a failed accept, on which the callers'
  // loops stop.
  return true;
}

}  // namespace quillon

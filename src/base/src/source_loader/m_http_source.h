// The bytes of an http:// address. load() delivers through loaded() when
// the reply arrives, or reports failed(reason) on a network error (a refused
// connection, an HTTP error status, a stall); loadSync() runs a local
// event loop until its own reply has arrived and emits nothing, so a buffer
// has exactly one owner. A transfer that stalls for the stall time-out (30 s
// by default) ends as a network error. GUI or owning thread only.
#pragma once

#include "src/base/src/source_loader/m_data_source.h"

#include <memory>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;

class MHttpSource : public MDataSource {
  Q_OBJECT

 public:
  explicit MHttpSource(const QString& url);
  ~MHttpSource() override;

  // Always true: the server is asked only when loading.
  bool exists() override { return true; }
  void load() override;
  char* loadSync(int* size) override;

  void setStallTimeout(int milliseconds) { stallTimeoutMs_ = milliseconds; }

 signals:
  // Why the address could not be fetched; no buffer follows.
  void failed(QString reason);

 private slots:
  void replyReceived(QNetworkReply* reply);

 private:
  QNetworkAccessManager* manager;
  QNetworkAccessManager* syncManager = nullptr;
  std::unique_ptr<QEventLoop> eventLoop;
  int replySize = 0;
  char* replyData = nullptr;  // not owned: the receiver owns each buffer
  bool syncDone_ = false;
  int stallTimeoutMs_ = 30000;
};

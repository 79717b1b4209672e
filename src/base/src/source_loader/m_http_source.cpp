/*
 * Fetches an address through Qt's network managers, one for signalled loads and one for blocking
 * loads, with a single slot taking the replies of both. The slot passes a signalled reply on at
 * once, but parks a blocking one in replyData and replySize and ends the event loop in which
 * loadSync() waits. Those fields hold one blocking load at a time.
 */
#include "src/base/src/source_loader/m_http_source.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <climits>
#include <cstdio>
#include <cstring>

MHttpSource::MHttpSource(const QString& url) : MDataSource(url), manager(new QNetworkAccessManager(this)) {
  connect(manager, &QNetworkAccessManager::finished, this, &MHttpSource::replyReceived);
}

MHttpSource::~MHttpSource() = default;

void MHttpSource::load() {
  QNetworkRequest request{QUrl(location_)};
  request.setTransferTimeout(stallTimeoutMs_);
  manager->get(request);
  qDebug().noquote() << QStringLiteral("source_loader::load xml from network: ") + location_;
}

char* MHttpSource::loadSync(int* size) {
  // Made and connected once; a second connection would run the slot twice for one reply.
  if (!syncManager) {
    syncManager = new QNetworkAccessManager(this);
    connect(syncManager, &QNetworkAccessManager::finished, this, &MHttpSource::replyReceived, Qt::DirectConnection);
  }
  eventLoop.reset(new QEventLoop);
  replySize = 0;
  replyData = nullptr;
  syncDone_ = false;
  QNetworkRequest request{QUrl(location_)};
  request.setTransferTimeout(stallTimeoutMs_);
  syncManager->get(request);
  // An exit() before exec() has no effect, so a reply that is already in must skip the loop or the
  // wait would not end.
  if (!syncDone_) eventLoop->exec();
  *size = replySize;
  char* data = replyData;
  replyData = nullptr;
  replySize = 0;
  return data;
}

void MHttpSource::replyReceived(QNetworkReply* reply) {
  // The manager tells the two kinds apart, so a signalled reply that arrives during a blocking
  // wait still goes out through loaded().
  const bool blocking = reply->manager() == syncManager;
  // Deferred because the reply is still in use here and by its manager.
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    std::fprintf(stderr, "Error while loading data from %s:\n%s\n", location_.toLocal8Bit().constData(),
                 reply->errorString().toLocal8Bit().constData());
    if (blocking) {
      syncDone_ = true;
      if (eventLoop) eventLoop->exit(0);
    } else {
      emit failed(reply->errorString());
    }
    return;
  }
  const QByteArray body = reply->readAll();
  if (body.isEmpty()) std::fprintf(stderr, "Reply size 0: %s\n", location_.toLocal8Bit().constData());
  // An empty body gives a non-null buffer of size 0, which sets it apart from a failure.
  char* data = new char[size_t(body.size())];
  std::memcpy(data, body.constData(), size_t(body.size()));
  if (blocking) {
    replySize = body.size();
    replyData = data;
    syncDone_ = true;
    if (eventLoop) eventLoop->exit(0);
    return;
  }
  emit loaded(data, body.size());
}

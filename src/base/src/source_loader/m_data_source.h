// A source of the bytes named by one location (a file path or an http://
// address), delivered through loaded() or by a blocking call. Every buffer
// handed out is allocated with new[] and belongs to the receiver, which frees
// it with delete[]. Lives on, and is called from, the thread that owns it.
#pragma once

#include <QObject>
#include <QString>

class MDataSource : public QObject {
  Q_OBJECT

 public:
  explicit MDataSource(const QString& location) : QObject(nullptr), location_(location) {}
  ~MDataSource() override;

  virtual bool exists() = 0;
  // Starts a load; the bytes arrive through loaded().
  virtual void load() = 0;
  // Returns the bytes (null on failure) and stores their count in *size.
  virtual char* loadSync(int* size) = 0;

  QString location() const { return location_; }

 signals:
  void loaded(char* mem, int size);

 protected:
  QString location_;
};

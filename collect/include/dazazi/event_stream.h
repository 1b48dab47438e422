// Event streams: the bytes of a log, from a file or live from a socket.
// Streams are shared (smart_ptr<EventStream>); the last holder deletes them.
// _read gives a count of bytes (> 0), 0 when nothing could be read now (a
// socket only; the stream stays usable), or -1 at the end of a file, on a
// failed read and on a closed stream.
#ifndef DAZAZI_EVENT_STREAM_H
#define DAZAZI_EVENT_STREAM_H

#include <string>

#include "dazazi/export.h"
#include "dazazi/smart_ptr.h"

class DAZAZI_EXPORT EventStream : public smart_base {
 public:
  explicit EventStream(int fd);
  EventStream(const EventStream& other);
  EventStream& operator=(const EventStream& other);
  ~EventStream() override;

  virtual int _read(void* buf, unsigned int n) = 0;
  virtual void _close() = 0;
  virtual void handleException() = 0;
  virtual int nBytesAvail(int n) const = 0;

  int fd() const { return fd_; }

 protected:
  void setFd(int fd) { fd_ = fd; }

 private:
  int fd_;
};

// A stream over an open file descriptor, which it owns and closes.
class DAZAZI_EXPORT FileStream final : public EventStream {
 public:
  FileStream(int fd, const std::string& name);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;  // two owners would close one descriptor twice
  FileStream& operator=(const FileStream&) = delete;

  int _read(void* buf, unsigned int n) override;
  void _close() override;
  void handleException() override;
  int nBytesAvail(int n) const override;
  int isClosed() const { return isOpen_ ? 0 : 1; }
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
  int isOpen_;
};

// A stream over a connected socket, which stays the caller's: it is read
// without blocking, never closed. Every delivered byte is also written to
// the capture file (a descriptor the stream owns), when there is one. Once
// a capture write fails the capture file is known to be incomplete: the
// stream writes no more to it and says so (captureFailed); the bytes it
// delivers are never lost for that.
class DAZAZI_EXPORT SocketStream final : public EventStream {
 public:
  SocketStream(int socket, int captureFd);
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;  // two owners would close one capture file twice
  SocketStream& operator=(const SocketStream&) = delete;

  int _read(void* buf, unsigned int n) override;
  void _close() override;
  void handleException() override;
  int nBytesAvail(int n) const override;
  int endOfData() const { return endOfData_; }
  int isClosed() const { return closed_; }
  // Nonzero once a write to the capture file failed.
  int captureFailed() const { return captureFailed_; }

 private:
  DAZAZI_LOCAL int bytesWaiting() const;

  int endOfData_;
  int closed_;
  int captureFd_;
  int captureFailed_;
};

#endif

/*
 * Collects a reply in memory: the first status set sticks, and a Write before it fixes 200, so a
 * later WriteHeader changes nothing.
 */
#include "http/buffered_writer.h"

#include "http/reply_buffer.h"

namespace vigilon::http {

void BufferedWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

Status BufferedWriter::Write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  body_.append(data);
  return std::nullopt;
}

void BufferedWriter::ExpectBodySize(std::size_t bytes) {
  if (bytes < kKeptReplyBufferMinimum) {
    body_.reserve(bytes);
    return;
  }
  std::string room = TakeReplyBuffer(bytes);
  room += body_;
  body_.swap(room);
}

void BufferedWriter::DropBody() {
  GiveBackReplyBuffer(std::move(body_));
  // A moved-from string may still own its buffer; swapping with a temporary frees what is left.
  std::string().swap(body_);
}

int BufferedWriter::status() const {
  if (status_ == 0) return 200;
  if (status_ < 100 || status_ > 999) return 500;
  return status_;
}

}  // namespace vigilon::http

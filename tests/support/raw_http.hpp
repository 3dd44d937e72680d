// One HTTP exchange over a plain socket, written byte for byte (two Host headers, none at all):
// the answer's head and its body (Content-Length bytes; none for 101).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <string>

namespace kestrion::test {

// Sends the caller's bytes unchanged over one blocking loopback connection and splits the reply at
// the first blank line, leaving `status` at 0 when no complete head arrives.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

inline RawAnswer raw_exchange(std::uint16_t port, const std::string& request) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  asio::streambuf buffer;
  boost::system::error_code ec;
  const auto head_size = asio::read_until(socket, buffer, "\r\n\r\n", ec);
  RawAnswer answer;
  if (ec && head_size == 0) return answer;
  // The read may run past the blank line, so `rest` can already hold the start of the body.
  std::string all(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  answer.head = all.substr(0, head_size);
  std::string rest = all.substr(head_size);
  // In "HTTP/1.1 200 OK" the status digits begin at offset 9 and end before offset 12.
  if (answer.head.size() > 12) answer.status = std::stoi(answer.head.substr(9, 3));
  std::size_t length = 0;
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    // Both spellings are 16 characters long, so one offset serves either; without a match the
    // length stays 0.
    if (auto at = answer.head.find(name); at != std::string::npos) length = std::stoul(answer.head.substr(at + 16));
  }
  // With a length of 100 and 30 bytes buffered, 70 more are read.
  if (answer.status != 101 && rest.size() < length) {
    std::string more(length - rest.size(), '\0');
    asio::read(socket, asio::buffer(more), ec);
    rest += more;
  }
  answer.body = rest;
  return answer;
}

}  // namespace kestrion::test

// The pickup-folder road of a message (sendusing 1): libcurl builds and sends the message
// exactly as it would to a server, to a responder on a loopback port of this process that
// accepts every command and keeps the envelope and the data, which then become a file of
// the folder. It talks only to the socket libcurl opened through it (known by its port),
// so that another local process cannot put words into the message.
#ifndef DORVAK_RUNTIME_MAIL_PICKUP_H_
#define DORVAK_RUNTIME_MAIL_PICKUP_H_

#include <curl/curl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace dorvak::runtime {

class PickupResponder {
 public:
  PickupResponder();  // its listening socket and its thread
  ~PickupResponder();
  PickupResponder(const PickupResponder&) = delete;
  PickupResponder& operator=(const PickupResponder&) = delete;

  // Makes `curl` talk to this responder instead of a server.
  void Attach(CURL* curl);
  // Waits for the conversation's end (libcurl's handle must be gone: it says QUIT and
  // closes its end then); whether a whole message arrived.
  bool Finish();

  // The message as it arrived, dots unstuffed, and its envelope.
  const std::string& message() const { return message_; }
  const std::string& sender() const { return sender_; }
  const std::vector<std::string>& recipients() const { return recipients_; }

 private:
  static curl_socket_t Open(void* self, curlsocktype, struct curl_sockaddr* address);
  void Run();
  void Say(const char* line);

  int listener_ = -1;
  int ours_ = -1;  // the accepted end of libcurl's connection
  std::string url_;
  std::atomic<int> client_port_{0};  // of the socket libcurl connects from
  std::thread thread_;
  bool complete_ = false;
  std::string message_, sender_;
  std::vector<std::string> recipients_;
};

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_MAIL_PICKUP_H_

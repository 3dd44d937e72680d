// Starts the store simulator (STORE_SIM_BIN) for a test and talks to its control endpoints.
// Header-only; POSIX (tests run on Debian).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrion::test {

struct StoreSimOptions {
  bool tls = false;
  std::string user = "demo", password = "demo1234";
  std::vector<std::string> extra_args;
};

// Starts STORE_SIM_BIN on port 0 in a fresh temporary directory and waits for its "listening" line;
// the destructor stops it and removes the directory. Control calls throw std::runtime_error on failure.
class StoreSimProcess {
 public:
  explicit StoreSimProcess(StoreSimOptions options = {}) {
#ifndef STORE_SIM_BIN
    throw std::runtime_error("STORE_SIM_BIN is not defined for this test executable");
#else
    dir_ = make_temp_dir();
    std::vector<std::string> args{STORE_SIM_BIN, "--port", "0", "--user", options.user, "--password", options.password};
    if (options.tls) {
      args.push_back("--tls-dir");
      args.push_back((dir_ / "tls").string());
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    start(args);
    if (options.tls) ca_file_ = (dir_ / "tls" / "ca.pem").string();
#endif
  }

  ~StoreSimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  StoreSimProcess(const StoreSimProcess&) = delete;
  StoreSimProcess& operator=(const StoreSimProcess&) = delete;

  // e.g. "https://127.0.0.1:40123"
  const std::string& base_url() const { return base_url_; }
  // DIR/ca.pem when serving TLS, else "".
  std::string ca_file() const { return ca_file_; }
  // The simulator's working directory (removed with this object).
  const std::filesystem::path& dir() const { return dir_; }
  int pid() const { return pid_; }

  // A control GET; returns the body (status 200 required).
  std::string get(const std::string& target) { return request("GET", target, ""); }
  // A control POST with a JSON body; returns the response body (status 200 required).
  std::string post(const std::string& target, const std::string& json_body = "{}") {
    return request("POST", target, json_body);
  }

 private:
  static std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store_sim_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  void start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string dir = dir_.string();
    int fds[2];
    // Close-on-exec, so that processes other threads start meanwhile do not hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec. The simulator dies with the test.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];

    // Wait (generously: the machine may be loaded) for "store_sim listening on URL\n".
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("store_sim did not report listening in time");
      pollfd p{out_fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        throw std::runtime_error("store_sim ended before listening (exit status " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "): " + out);
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = out.substr(0, out.find('\n'));
    const std::string prefix = "store_sim listening on ";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line from store_sim: " + line);
    base_url_ = line.substr(prefix.size());
  }

  static size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  std::string request(const char* method, const std::string& target, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    std::string response;
    curl_slist* headers = nullptr;
    const std::string url = base_url_ + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StoreSimProcess::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    if (std::string(method) == "POST") {
      headers = curl_slist_append(headers, "Content-Type: application/json");
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      throw std::runtime_error(std::string("store_sim control ") + method + " " + target + ": " + curl_easy_strerror(rc));
    }
    if (status != 200) {
      throw std::runtime_error(std::string("store_sim control ") + method + " " + target + ": status " +
                               std::to_string(status) + ": " + response);
    }
    return response;
  }

  std::filesystem::path dir_;
  std::string base_url_;
  std::string ca_file_;
  int pid_ = -1;
  int out_fd_ = -1;
};

}  // namespace kestrion::test

#include "exec/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "exec/command.h"
#include "jsonmodel/codec.h"

namespace exec {
namespace {

using namespace std::chrono_literals;

// A connection whose status, size limit and queue behaviour the test controls.
class FakeConnection : public Connection {
 public:
  std::atomic<int> status{kConnected};
  std::size_t max_size = 1024;
  bool block = false;  // Enqueue waits for the context to end
  std::function<void(const Message&)> on_message;

  int StatusCode() const override { return status.load(); }
  std::size_t MaxMessageSize() const override { return max_size; }
  core::Error Enqueue(const core::Context& ctx, Message msg) override {
    if (block) {
      ctx.Wait();
      return ctx.Err();
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(msg);
    }
    if (on_message) on_message(msg);
    return core::Error();
  }

  std::mutex mu;
  std::deque<Message> queue;
};

TEST(StatusTextTest, Table) {
  const char* want[] = {"Not Connected", "Listening", "Connecting", "Connected",    "Reconnecting",
                        "Closed",        "Closing",   "Error",      "Timeout",      "Disconnected"};
  for (int code = 0; code < 10; ++code) EXPECT_EQ(StatusText(code), want[code]) << code;
  EXPECT_EQ(StatusText(10), "Status not found");
  EXPECT_EQ(StatusText(-1), "Status not found");
  FakeConnection c;
  c.status = kReconnecting;
  EXPECT_EQ(Status(c), "Reconnecting");
}

TEST(WriteWithCtxTest, ChecksInOrder) {
  struct Case {
    const char* name;
    int status;
    int type;
    std::size_t payload_size;
    const char* want;  // empty: queued
  } cases[] = {
      {"reserved type first", kNotConnected, 0, 5000, "message type 0 is reserved"},
      {"size before status", kNotConnected, 15, 1025, "message exceeds maximum message length"},
      {"exactly the maximum", kConnected, 15, 1024, ""},
      {"not connected", kNotConnected, 15, 3, "Not Connected"},
      {"closing", kClosing, 15, 3, "Closing"},
      {"unknown status", 42, 15, 3, "Status not found"},
      {"connected", kConnected, 15, 3, ""},
  };
  for (const auto& tc : cases) {
    auto conn = std::make_shared<FakeConnection>();
    conn->status = tc.status;
    Server server("systray", false, conn);
    core::Error err = server.WriteWithCtx(core::Context(), tc.type, std::string(tc.payload_size, 'x'));
    EXPECT_EQ(err.Text(), tc.want) << tc.name;
    EXPECT_EQ(conn->queue.size(), std::string(tc.want).empty() ? 1u : 0u) << tc.name;
  }
}

TEST(WriteWithCtxTest, BlockedQueueEndsWithTheContext) {
  auto conn = std::make_shared<FakeConnection>();
  conn->block = true;
  Server server("systray", true, conn);
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 100ms);
  core::Error err = server.WriteWithCtx(ctx, 15, "{}");
  cancel();
  EXPECT_TRUE(err.Is(core::ErrDeadlineExceeded())) << err.Text();
}

// Answers each run-command request on another thread, as the receiving side would.
struct Responder {
  std::shared_ptr<RunCommandChan> chan = std::make_shared<RunCommandChan>();
  std::shared_ptr<FakeConnection> conn = std::make_shared<FakeConnection>();
  std::vector<std::thread> threads;
  std::atomic<int> outstanding{0}, max_outstanding{0};

  explicit Responder(std::function<std::shared_ptr<RunCommand>(const RunCommand&)> reply) {
    conn->on_message = [this, reply](const Message& msg) {
      int now = ++outstanding;
      int prev = max_outstanding.load();
      while (now > prev && !max_outstanding.compare_exchange_weak(prev, now)) {
      }
      RunCommand req;
      EXPECT_EQ(msg.type, kMessageTypeRunCommand);
      EXPECT_FALSE(jsonmodel::Decode(jsonmodel::kContentTypeJSON, msg.payload, &req));
      threads.emplace_back([this, reply, req] {
        std::this_thread::sleep_for(20ms);
        --outstanding;
        chan->WaitForRunCommand->Set(reply(req));
      });
    };
  }
  ~Responder() {
    for (auto& t : threads) t.join();
  }
};

TEST(ExecuteRemoteTest, ReplyIsCopiedIntoTheRecord) {
  Responder r([](const RunCommand& req) {
    auto rep = std::make_shared<RunCommand>();
    rep->Stdout = "ran " + req.Cmd + " " + req.Args.at(0);
    rep->Stderr = "note";
    return rep;
  });
  Server server("systray", false, r.conn);
  RunCommand rc;
  rc.Cmd = "wsl";
  rc.Args = {"--list"};
  rc.runCommandChan = r.chan;
  ASSERT_FALSE(rc.Execute(core::Context(), &server));
  EXPECT_EQ(rc.Stdout, "ran wsl --list");
  EXPECT_EQ(rc.Stderr, "note");
  EXPECT_EQ(r.conn->queue.front().payload, R"({"args":["--list"],"cmd":"wsl"})");
}

TEST(ExecuteRemoteTest, Failures) {
  // Remote error text.
  {
    Responder r([](const RunCommand&) {
      auto rep = std::make_shared<RunCommand>();
      rep->Stdout = "o";
      rep->Stderr = "e";
      rep->Err = "exit status 3";
      return rep;
    });
    Server server("systray", false, r.conn);
    RunCommand rc;
    rc.Cmd = "wsl";
    rc.runCommandChan = r.chan;
    EXPECT_EQ(rc.Execute(core::Context(), &server).Text(), "unable to run command (stdout: o) (stderr: e): exit status 3");
  }
  // A signal without a reply object.
  {
    Responder r([](const RunCommand&) { return std::shared_ptr<RunCommand>(); });
    Server server("systray", false, r.conn);
    RunCommand rc;
    rc.Cmd = "wsl";
    rc.runCommandChan = r.chan;
    EXPECT_EQ(rc.Execute(core::Context(), &server).Text(),
              "received wait for run command notification with no run command object");
  }
  // Not connected.
  {
    auto conn = std::make_shared<FakeConnection>();
    conn->status = kNotConnected;
    Server server("systray", false, conn);
    RunCommandChan borrowed;
    RunCommand rc;
    rc.Cmd = "wsl";
    rc.runCommandChan = &borrowed;
    core::Error err = rc.Execute(core::Context(), &server);
    EXPECT_EQ(err.Text(), "unable to send message to run remote comamnd: Not Connected");
  }
}

TEST(ExecuteRemoteTest, AbandonedWaitReturnsNoErrorAndNoOutput) {
  auto conn = std::make_shared<FakeConnection>();  // never answers
  Server server("systray", false, conn);
  RunCommand rc;
  rc.Cmd = "wsl";
  rc.runCommandChan = std::make_shared<RunCommandChan>();
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 100ms);
  EXPECT_FALSE(rc.Execute(ctx, &server));
  cancel();
  EXPECT_EQ(rc.Stdout, "");
  EXPECT_EQ(rc.Err, "");
  EXPECT_EQ(conn->queue.size(), 1u);
}

TEST(ExecuteRemoteTest, OneOutstandingRequestPerHandOff) {
  Responder r([](const RunCommand& req) {
    auto rep = std::make_shared<RunCommand>();
    rep->Stdout = req.Cmd;
    return rep;
  });
  Server server("systray", false, r.conn);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] {
      RunCommand rc;
      rc.Cmd = "cmd" + std::to_string(i);
      rc.runCommandChan = r.chan;
      if (rc.Execute(core::Context(), &server) || rc.Stdout != rc.Cmd) ++wrong;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(r.max_outstanding.load(), 1);
}

}  // namespace
}  // namespace exec

#include "exec/command.h"

#include "core/strings.h"
#include "redact/redact.h"
#include "jsonmodel/codec.h"
#include "logging/log.h"
#include "platform/child_process.h"

namespace exec {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// True when more than a quarter of the bytes (rounded down) are zero: UTF-16 text.
bool HoldsUTF16(std::string_view bytes) {
  size_t zeros = 0;
  for (char b : bytes) zeros += b == 0;
  return zeros > bytes.size() / 4;
}

// A command's output as UTF-8: UTF-16 decoded, 8-bit text from the console's code page.
std::string OutputText(std::string_view bytes) {
  return HoldsUTF16(bytes) ? DecodeUTF16(bytes) : platform::ConsoleOutputToUtf8(bytes);
}

}  // namespace

std::string DecodeUTF16(std::string_view bytes) {
  if (!HoldsUTF16(bytes)) return std::string(bytes);

  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return char16_t(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        const char16_t low = unit(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          core::AppendUTF8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
          ++i;
          continue;
        }
      }
      core::AppendUTF8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      core::AppendUTF8(out, kReplacement);
    } else {
      core::AppendUTF8(out, u);
    }
  }
  if (bytes.size() % 2 != 0) core::AppendUTF8(out, kReplacement);
  return out;
}

CommandOutput DoRunCommand(const core::Context& ctx, const RunCommand& command) {
  auto [run_ctx, cancel] = core::Context::WithTimeout(ctx, kCommandTimeout);
  const auto start = core::Clock::now();
  platform::ChildOptions opts;
  opts.program = command.Cmd;
  opts.args = command.Args;
  platform::ChildResult r = platform::RunChild(run_ctx, opts);

  // Exit status 1 alone is a success, unless the deadline or a cancellation ended the run.
  const bool ok = !r.err || (r.exitCode == 1 && !run_ctx.Err());
  cancel();
  if (!ok) {
    // What was run and printed goes to the log only through the redactor; output is
    // decoded first so that UTF-16 text is redacted too.
    logging::Debug("Unable to run command", {{"cmd", core::RedactText(command.Cmd)},
                                             {"args", core::RedactArgs(command.Args)},
                                             {"stdout", core::RedactText(OutputText(r.out))},
                                             {"stderr", core::RedactText(OutputText(r.errOut))},
                                             {"err", r.err}});
    return CommandOutput{"", "", r.err.Text()};
  }
  CommandOutput out{OutputText(r.out), OutputText(r.errOut), ""};
  logging::Debug("Command executed successfully",
                 {{"cmd", core::RedactText(command.Cmd)},
                  {"args", core::RedactArgs(command.Args)},
                  {"stdout", core::RedactText(out.Stdout)},
                  {"stderr", core::RedactText(out.Stderr)},
                  {"elapsed", std::chrono::duration_cast<core::Duration>(core::Clock::now() - start)}});
  return out;
}

core::Error RunCommand::Execute(const core::Context& ctx, Server* server) {
  auto json = jsonmodel::Encode(jsonmodel::kContentTypeJSON, *this);
  if (!json.ok()) return core::Wrap("unable to encode run command", json.error());

  if (server == nullptr) {
    CommandOutput out = DoRunCommand(ctx, *this);
    Stdout = std::move(out.Stdout);
    Stderr = std::move(out.Stderr);
    Err = std::move(out.Err);
  } else {
    if (!runCommandChan) return core::Error::New("unable to run remote command: no run command hand-off");
    auto hold = runCommandChan->Hold();
    if (auto err = server->WriteWithCtx(ctx, kMessageTypeRunCommand, json.value())) {
      return core::Wrap("unable to send message to run remote comamnd", err);
    }
    auto& notifier = *runCommandChan->WaitForRunCommand;
    if (notifier.WaitNotify(ctx)) return core::Error();  // abandoned: no error, no output
    std::optional<std::shared_ptr<RunCommand>> reply = notifier.Get();
    if (!reply || !*reply) return core::Error::New("received wait for run command notification with no run command object");
    Stdout = (*reply)->Stdout;
    Stderr = (*reply)->Stderr;
    Err = (*reply)->Err;
  }
  if (!Err.empty()) {
    return core::Error::New("unable to run command (stdout: " + core::RedactText(Stdout) +
                        ") (stderr: " + core::RedactText(Stderr) + "): " + core::RedactText(Err));
  }
  return core::Error();
}

}  // namespace exec

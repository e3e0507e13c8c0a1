#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "engine_sandbox.hpp"
#include "scoped_env.hpp"
#include "platform/os_error.hpp"
#include "platform/posix/native.hpp"

extern char** environ;

namespace tesmir::platform {
namespace {

using testing::EngineSandbox;
using testing::live_descendants;

// Everything the child writes on one pipe, up to its end; fails the test
// instead of hanging when the end never comes.
std::string read_to_end(PipeEnd& pipe) {
    std::string all;
    char buffer[4096];
    for (;;) {
        pollfd ready{pipe.native()->fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            ADD_FAILURE() << "no end of stream";
            return all;
        }
        auto n = pipe.read_some(buffer);
        if (!n || *n == 0) return all;
        all.append(buffer, *n);
    }
}

bool exited(ChildProcess& child) {
    return testing::eventually([&] {
        auto r = child.has_exited();
        return r && *r;
    });
}

TEST(OsErrorText, SystemMessageThenCode) {
    EXPECT_EQ(OsError{ENOENT}.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(OsError{EACCES}.text(), "Permission denied (os error 13)");
}

TEST(SpawnProcess, FailsWithTheExecError) {
    EngineSandbox sandbox;
    auto missing = spawn_process(sandbox.root() / "nothing-here", {"run"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    auto not_executable = sandbox.root() / "plain";
    std::filesystem::copy_file(testing::fake_engine_path(), not_executable);
    std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto denied = spawn_process(not_executable, {});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, EACCES);
}

TEST(SpawnProcess, PipesBothStreamsAndPassesArgumentsVerbatim) {
    EngineSandbox sandbox;
    sandbox.script("sing-box", "out to stdout\nerr to stderr\nout again\nexit 3\n");
    // No shell sees these: blanks, quotes and metacharacters arrive as they are.
    std::vector<std::string> args{"run", "-c", "/tmp/a dir/$(touch x); 'q' \"*\"", ""};
    auto child = spawn_process(sandbox.engine_exe("sing-box"), args);
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(read_to_end(child->stdout_pipe), "to stdout\nagain\n");
    EXPECT_EQ(read_to_end(child->stderr_pipe), "to stderr\n");
    EXPECT_TRUE(exited(child->process));

    auto starts = sandbox.starts("sing-box");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].pid, static_cast<int>(child->process.id()));
    EXPECT_EQ(starts[0].args, args);
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST(SpawnProcess, ChildHasItsOwnSessionOurStdinAndNoOtherDescriptor) {
    EngineSandbox sandbox;
    sandbox.script("sing-box", "describe\nexit 0\n");
    // A descriptor someone opened without close-on-exec must not leak either.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto child = spawn_process(sandbox.engine_exe("sing-box"), {});
    ::close(leaky);
    ASSERT_TRUE(child) << child.error().text();
    (void)read_to_end(child->stdout_pipe);
    EXPECT_TRUE(exited(child->process));

    auto records = sandbox.log_records("sing-box", "describe");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 3u);
    EXPECT_EQ(records[0][0], "session-leader");
    EXPECT_EQ(records[0][1], "0,1,2");
    std::error_code ec;
    EXPECT_EQ(records[0][2], std::filesystem::read_symlink("/proc/self/fd/0", ec).string());
}

TEST(ChildProcess, RunningUntilTerminatedThenReaped) {
    EngineSandbox sandbox;
    auto child = spawn_process(sandbox.engine_exe("sing-box"), {});
    ASSERT_TRUE(child) << child.error().text();
    auto running = child->process.has_exited();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);

    child->process.terminate_and_wait(std::chrono::milliseconds(2000));
    EXPECT_TRUE(sandbox.no_engine_left());
    auto after = child->process.has_exited();
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);
    // Already gone: stopping again is harmless and signals nobody.
    child->process.terminate_and_wait(std::chrono::milliseconds(2000));
    // The pipes end with the child.
    EXPECT_EQ(read_to_end(child->stdout_pipe), "");
}

TEST(ChildProcess, KilledWhenItIgnoresTheRequestToStop) {
    EngineSandbox sandbox;
    sandbox.script("sing-box", "ignoreterm\nout ready\n");
    auto child = spawn_process(sandbox.engine_exe("sing-box"), {});
    ASSERT_TRUE(child) << child.error().text();
    char buffer[16];
    auto n = child->stdout_pipe.read_some(buffer);  // "ready": SIGTERM is ignored from now on
    ASSERT_TRUE(n && *n > 0);
    child->process.terminate_and_wait(std::chrono::milliseconds(50));
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST(ChildProcess, NoChildHoldsAnotherChildsPipe) {
    EngineSandbox sandbox;
    auto first = spawn_process(sandbox.engine_exe("sing-box"), {});
    ASSERT_TRUE(first) << first.error().text();
    auto second = spawn_process(sandbox.engine_exe("xray"), {});
    ASSERT_TRUE(second) << second.error().text();
    first->process.terminate_and_wait(std::chrono::milliseconds(2000));
    // The second child is alive; had it inherited the first one's write ends,
    // these would never end.
    EXPECT_EQ(read_to_end(first->stdout_pipe), "");
    EXPECT_EQ(read_to_end(first->stderr_pipe), "");
    second->process.terminate_and_wait(std::chrono::milliseconds(2000));
    EXPECT_TRUE(sandbox.no_engine_left());
}

// Waits until the fake has logged what it leaves behind.
bool logged(const EngineSandbox& sandbox, std::size_t children, std::size_t grandchildren) {
    return testing::eventually([&] {
        return sandbox.left_behind("child").size() == children && sandbox.left_behind("grandchild").size() == grandchildren;
    });
}

// A child that leaves one process in its group and an orphan that leads a
// session of its own, both holding its pipes: stopping the child stops them,
// whether the child is still running or has already ended and been reaped.
TEST(ChildProcess, StopsWhatItLeftBehindEvenAfterItEnded) {
    adopt_orphaned_descendants();
    for (bool ended_first : {false, true}) {
        EngineSandbox sandbox;
        sandbox.script("sing-box", ended_first ? "leavechild\nleavegrandchild\nexit 0\n" : "leavechild\nleavegrandchild\n");
        auto child = spawn_process(sandbox.engine_exe("sing-box"), {});
        ASSERT_TRUE(child) << child.error().text();
        ASSERT_TRUE(logged(sandbox, 1, 1));
        if (ended_first) {
            ASSERT_TRUE(exited(child->process));
        }
        // The short-lived middle process may still be on its way out.
        EXPECT_TRUE(testing::eventually([&] { return live_descendants().size() == (ended_first ? 2u : 3u); }));

        child->process.terminate_and_wait(std::chrono::milliseconds(2000));
        EXPECT_TRUE(live_descendants().empty()) << ended_first;
        EXPECT_TRUE(sandbox.no_engine_left()) << ended_first;
        // Nothing holds the pipes any more.
        EXPECT_EQ(read_to_end(child->stdout_pipe), "");
        EXPECT_EQ(read_to_end(child->stderr_pipe), "");
    }
}

TEST(ChildProcess, LeftoversThatIgnoreTheRequestAreKilled) {
    adopt_orphaned_descendants();
    EngineSandbox sandbox;
    sandbox.script("sing-box", "ignoreterm\nleavechild\nleavegrandchild\n");
    auto child = spawn_process(sandbox.engine_exe("sing-box"), {});
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(logged(sandbox, 1, 1));
    child->process.terminate_and_wait(std::chrono::milliseconds(50));
    EXPECT_TRUE(live_descendants().empty());
    EXPECT_TRUE(sandbox.no_engine_left());
}

// Only the stopped child's own tree goes: another child's, and an orphan of a
// process we did not start as a child here (a browser the opener started,
// say), stay.
TEST(ChildProcess, OtherTreesAreLeftAlone) {
    adopt_orphaned_descendants();
    EngineSandbox sandbox;
    sandbox.script("sing-box", "leavegrandchild\n");
    sandbox.script("xray", "leavegrandchild\nexit 0\n");
    auto first = spawn_process(sandbox.engine_exe("sing-box"), {});
    ASSERT_TRUE(first) << first.error().text();
    auto second = spawn_process(sandbox.engine_exe("sing-box"), {});
    ASSERT_TRUE(second) << second.error().text();
    std::string path = sandbox.engine_exe("xray").string();
    char* argv[] = {path.data(), nullptr};
    pid_t plain = 0;
    ASSERT_EQ(::posix_spawn(&plain, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(logged(sandbox, 0, 3));
    int status = 0;
    ASSERT_EQ(::waitpid(plain, &status, 0), plain);
    // Two children and three grandchildren, once the middle processes have gone.
    ASSERT_TRUE(testing::eventually([] { return live_descendants().size() == 5u; }));

    first->process.terminate_and_wait(std::chrono::milliseconds(2000));
    EXPECT_EQ(live_descendants().size(), 3u);
    second->process.terminate_and_wait(std::chrono::milliseconds(2000));
    auto left = live_descendants();
    ASSERT_EQ(left.size(), 1u);
    // The one left is the plain process's orphan, handed to us; end it here.
    ::kill(left[0], SIGKILL);
    EXPECT_EQ(::waitpid(left[0], &status, 0), left[0]);
}

TEST(SpawnProcess, EnvironmentOverridesReplaceInheritedValues) {
    EngineSandbox sandbox;
    testing::ScopedEnv inherited("TESMIR_TEST_INHERITED", "kept");
    testing::ScopedEnv replaced("TESMIR_TEST_REPLACED", "old");
    sandbox.script("sing-box", "env TESMIR_TEST_INHERITED\nenv TESMIR_TEST_REPLACED\nenv TESMIR_TEST_ADDED\nexit 0\n");
    auto child = spawn_process(sandbox.engine_exe("sing-box"), {},
                               {{"TESMIR_TEST_REPLACED", "new"}, {"TESMIR_TEST_ADDED", "a=b"}});
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_TRUE(exited(child->process));
    using Record = std::vector<std::string>;
    EXPECT_EQ(sandbox.log_records("sing-box", "env"),
              (std::vector<Record>{{"TESMIR_TEST_INHERITED", "set", "kept"},
                                   {"TESMIR_TEST_REPLACED", "set", "new"},
                                   {"TESMIR_TEST_ADDED", "set", "a=b"}}));
}

}  // namespace
}  // namespace tesmir::platform

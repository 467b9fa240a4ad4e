// centervendor-server as a process, the way scripts start it: port 0, the first line on
// stdout naming the address, SIGTERM to stop. Also the sample data through the server.
#include "SampleData.h"
#include "ServerFixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::server::testing {
namespace {

struct Finished
{
    int exitCode = -1; // -1: did not exit in time (then killed)
    std::string out;
    std::string err;
};

// Runs the program; `stopAfterFirstLine` gets the first stdout line and may act on the
// running server before it is sent SIGTERM. Every wait is bounded.
class Program
{
public:
    explicit Program(const std::vector<std::string> &args)
    {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("pipe");
        }
        // Everything the child needs is built before fork: it may only exec.
        std::string program = CENTERVENDOR_SERVER_PATH;
        std::vector<std::string> copies = args;
        std::vector<char *> argv{program.data()};
        for (std::string &arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(out[0]);
            close(err[0]);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    // The first stdout line, or "" when none came within the time limit.
    std::string firstLine()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_stdout.find('\n') == std::string::npos && readSome(m_out, m_stdout, deadline)) {
        }
        const std::size_t end = m_stdout.find('\n');
        return end == std::string::npos ? std::string() : m_stdout.substr(0, end);
    }

    void signal(int number) { kill(m_pid, number); }

    Finished finish()
    {
        Finished result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readSome(m_out, m_stdout, deadline)) {
        }
        while (readSome(m_err, m_stderr, deadline)) {
        }
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd none{};
            poll(&none, 0, 10);
        }
        if (done == m_pid) {
            m_pid = -1;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        result.out = m_stdout;
        result.err = m_stderr;
        return result;
    }

private:
    // False at the end of the stream or the deadline.
    static bool readSome(int fd, std::string &into, std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_stdout;
    std::string m_stderr;
};

TEST(ServerProgram, PortZeroPrintsTheAddressFirstServesAndStopsOnSigterm)
{
    TestDatabase db;
    Program program({"--db", db.location(), "--listen", "127.0.0.1:0", "--sample"});
    const std::string line = program.firstLine();
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::stoi(line.substr(prefix.size()));
    ASSERT_GT(port, 0);

    httplib::Client cli("127.0.0.1", port);
    const auto count = cli.Get("/CenterVendor.asp?count=1&centerID=2");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->status, 200);
    const auto records = answerRecords(count->body, 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at(0), "2");

    program.signal(SIGTERM);
    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_NE(finished.err.find("GET /CenterVendor.asp center=2 statements=0 status=200"),
              std::string::npos)
        << finished.err;
}

TEST(ServerProgram, SampleKeepsADatabaseThatHoldsData)
{
    TestDatabase db;
    seedSmallData(db);
    Program program({"--db", db.location(), "--listen", "127.0.0.1:0", "--sample"});
    ASSERT_EQ(program.firstLine().rfind("listening on http://", 0), 0u);
    program.signal(SIGINT);
    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_NE(finished.err.find("already holds data"), std::string::npos) << finished.err;
    EXPECT_EQ(db.assignments().size(), 4u);
}

struct ExitCase
{
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    const char *text; // in stdout or stderr
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerProgramExits : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P(ServerProgramExits, WithoutServing)
{
    Program program(GetParam().args);
    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, GetParam().exitCode);
    EXPECT_NE((finished.out + finished.err).find(GetParam().text), std::string::npos)
        << finished.out << finished.err;
    EXPECT_EQ((finished.out + finished.err).find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ServerProgramExits,
    ::testing::Values(ExitCase{"Help", {"--help"}, 0, "Usage: "},
                      ExitCase{"MissingDb", {"--sample"}, 2, "--db PATH is required"},
                      ExitCase{"BadListen",
                               {"--db", "x.db", "--listen", "nowhere"},
                               2,
                               "--listen needs ADDR:PORT"},
                      ExitCase{"DatabaseThatCannotBeOpened",
                               {"--db", "/nonexistent-dir/x.db", "--listen", "127.0.0.1:0"},
                               1,
                               "cannot open"},
                      ExitCase{"PostgresThatCannotBeReachedWithoutShowingThePassword",
                               {"--db", "postgresql://app:s3cret@127.0.0.1:1/centers",
                                "--listen", "127.0.0.1:0"},
                               1,
                               "cannot connect to postgresql://app:***@127.0.0.1:1/centers"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerLifecycle, AStopBeforeServingMakesListenReturnAtOnce)
{
    TempDir dir;
    ReferenceServer server((dir.path() / "a.db").string());
    ASSERT_GT(server.bindToAnyPort("127.0.0.1"), 0);
    server.stop();
    EXPECT_FALSE(server.listenAfterBind());
    EXPECT_FALSE(server.isRunning());
}

TEST(ServerLifecycle, AStopRacingTheStartOfServingEndsIt)
{
    TempDir dir;
    const std::string db = (dir.path() / "a.db").string();
    // Repeated to hit the moment between the start of listen and the accept loop; a stop
    // lost there would leave the join below waiting for ever.
    for (int i = 0; i < 50; ++i) {
        ReferenceServer server(db);
        ASSERT_GT(server.bindToAnyPort("127.0.0.1"), 0);
        std::thread serving([&server] { server.listenAfterBind(); });
        server.stop();
        serving.join();
        EXPECT_FALSE(server.isRunning());
    }
}

TEST(ServerLifecycle, AnAddressInUseIsNotShared)
{
    TempDir dir;
    const std::string db = (dir.path() / "a.db").string();
    ReferenceServer first(db);
    ReferenceServer second(db);
    const int port = first.bindToAnyPort("127.0.0.1");
    ASSERT_GT(port, 0);
    EXPECT_FALSE(second.bindToPort("127.0.0.1", port));
    EXPECT_FALSE(second.listen("127.0.0.1", port));
}

TEST(ServerLifecycle, AFileThatIsNoDatabaseIsRefused)
{
    TempDir dir;
    const std::string path = (dir.path() / "text.db").string();
    {
        std::FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("this is not a database, just text long enough to have a header\n", file);
        std::fclose(file);
    }
    EXPECT_THROW(ReferenceServer server(path), StoreError);
}

class SampleServer : public ServerTest
{
protected:
    void seed(TestDatabase &db) override { db.add(makeSampleData()); }
};

TEST_F(SampleServer, ServesEveryCenterAndAgreesWithItsCounts)
{
    for (const Center &center : makeSampleData().centers) {
        const std::string id = std::to_string(center.id);
        const auto count = get("/CenterVendor.asp?count=1&centerID=" + id);
        const auto active = get("/CenterVendor.asp?active=1&centerID=" + id);
        const auto selected = get("/CenterVendor.asp?selected=1&centerID=" + id);
        ASSERT_TRUE(count && active && selected);
        const auto numbers = answerRecords(count->body, 0).at(0);
        EXPECT_EQ(numbers.at(0), std::to_string(center.code));
        EXPECT_EQ(numbers.at(1), std::to_string(answerRecords(active->body, 1).size()));
        EXPECT_EQ(numbers.at(2), std::to_string(answerRecords(selected->body, 2).size()));
    }
}

TEST_F(SampleServer, AFilledDatabaseIsNotFilledAgain)
{
    const Snapshot before = snapshot(*m_db);
    const FillResult filled = m_server->fillSample();
    EXPECT_TRUE(filled.ok()) << filled.message;
    EXPECT_FALSE(filled.filled);
    EXPECT_EQ(snapshot(*m_db), before);
}

} // namespace
} // namespace tarvo::server::testing

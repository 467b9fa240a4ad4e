// centervendor-server as a process, the way scripts start it: port 0, the first line on
// stdout naming the address, SIGTERM to stop. Also the sample data through the server.
#include "ExpositionCheck.h"
#include "SampleData.h"
#include "ServerFixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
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
    std::string firstLine() { return stdoutLine(0); }

    // Line `index` (from 0) of stdout, or "" when it did not come within the time limit.
    std::string stdoutLine(std::size_t index)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto lines = [this] {
            return static_cast<std::size_t>(std::count(m_stdout.begin(), m_stdout.end(), '\n'));
        };
        while (lines() <= index && readSome(m_out, m_stdout, deadline)) {
        }
        std::size_t start = 0;
        for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
            start = m_stdout.find('\n', start);
            start = start == std::string::npos ? start : start + 1;
        }
        const std::size_t end = start == std::string::npos ? start : m_stdout.find('\n', start);
        return end == std::string::npos ? std::string() : m_stdout.substr(start, end - start);
    }

    void signal(int number) { kill(m_pid, number); }
    pid_t pid() const { return m_pid; }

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

// The port after `prefix` at the start of `line`; 0 when the line does not start so.
int portAfter(const std::string &line, const std::string &prefix)
{
    return line.rfind(prefix, 0) == 0 ? std::atoi(line.c_str() + prefix.size()) : 0;
}

// A series of the metrics page at `port`; -1 when it cannot be read.
double scraped(int port, const std::string &series)
{
    httplib::Client cli("127.0.0.1", port);
    const auto res = cli.Get("/metrics");
    if (!res || res->status != 200) {
        return -1;
    }
    const ExposedPage page = readExposition(res->body);
    const auto found = page.samples.find(series);
    return page.errors.empty() && found != page.samples.end() ? found->second : -1;
}

// Also: the password given on the command line is gone from its arguments by then.
TEST(ServerProgram, SigtermWhileItConnectsToItsDatabaseEndsItAtOnce)
{
    // A database that accepts the connection and never answers.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr *>(&address), &size);
    Program program({"--db",
                     "postgresql://u:s3cret@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                         "/db?connect_timeout=60",
                     "--listen", "127.0.0.1:0"});
    pollfd waiting{silent, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "the program never connected";
    const int held = accept(silent, nullptr, nullptr);
    std::ifstream cmdline("/proc/" + std::to_string(program.pid()) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_NE(arguments.find("u:***@127.0.0.1"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos) << arguments;
    program.signal(SIGTERM);
    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, 128 + SIGTERM) << finished.err;
    close(held);
    close(silent);
}

TEST(ServerProgram, MetricsListenerServesTheMetricsPageAndNothingElse)
{
    TestDatabase db;
    Program program({"--db", db.location(), "--listen", "127.0.0.1:0", "--sample",
                     "--metrics-listen", "127.0.0.1:0", "--log-format", "json"});
    const int port = portAfter(program.stdoutLine(0), "listening on http://127.0.0.1:");
    const int metricsPort = portAfter(program.stdoutLine(1), "metrics on http://127.0.0.1:");
    ASSERT_GT(port, 0);
    ASSERT_GT(metricsPort, 0);
    ASSERT_NE(metricsPort, port);

    httplib::Client cli("127.0.0.1", port);
    ASSERT_TRUE(cli.Get("/CenterVendor.asp?count=1&centerID=2"));
    const auto notHere = cli.Get("/metrics");
    ASSERT_TRUE(notHere);
    EXPECT_EQ(notHere->status, 404);

    httplib::Client metrics("127.0.0.1", metricsPort);
    const auto page = metrics.Get("/metrics");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(readExposition(page->body).errors.empty()) << page->body;
    const auto other = metrics.Get("/CenterVendor.asp?count=1&centerID=2");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    // The page's requests are counted once their answers are out; scrapes are not counted.
    const std::string twoHundred = "centervendor_requests_total{method=\"GET\",status=\"200\"}";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scraped(metricsPort, twoHundred) != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(scraped(metricsPort, twoHundred), 1);

    program.signal(SIGTERM);
    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_EQ(finished.err.rfind("{\"ts\":\"", 0), 0u) << finished.err;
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
    ::testing::Values(
        ExitCase{"Help", {"--help"}, 0, "Usage: "},
        ExitCase{"MissingDb", {"--sample"}, 2, "--db PATH is required"},
        ExitCase{
            "BadListen", {"--db", "x.db", "--listen", "nowhere"}, 2, "--listen needs ADDR:PORT"},
        ExitCase{"DatabaseThatCannotBeOpened",
                 {"--db", "/nonexistent-dir/x.db", "--listen", "127.0.0.1:0"},
                 1,
                 "cannot open"},
        ExitCase{"PostgresThatCannotBeReachedWithoutShowingThePassword",
                 {"--db", "postgresql://app:s3cret@127.0.0.1:1/centers", "--listen", "127.0.0.1:0"},
                 1,
                 "cannot connect to postgresql://app:***@127.0.0.1:1/centers"},
        ExitCase{"UsersFileThatCannotBeRead",
                 {"--db", ":memory:", "--users", "/nonexistent-dir/users"},
                 1,
                 "users file /nonexistent-dir/users cannot be read"},
        ExitCase{"TlsKeyThatCannotBeRead",
                 {"--db", ":memory:", "--tls-cert", "/nonexistent-dir/c.pem", "--tls-key",
                  "/nonexistent-dir/k.pem"},
                 1,
                 "cannot read /nonexistent-dir/c.pem"}),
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

const std::string kHealthz = "GET /healthz HTTP/1.1\r\nHost: test\r\n\r\n";

TEST(ServerDrain, HealthzAnswers503AndNewConnectionsAreRefusedWhileRequestsFinish)
{
    TestDatabase db;
    seedSmallData(db);
    Program program({"--db", db.location(), "--listen", "127.0.0.1:0"});
    const int port = portAfter(program.firstLine(), "listening on http://127.0.0.1:");
    ASSERT_GT(port, 0);

    // A batch whose body is still coming holds the drain open.
    const std::string body = formBody({insertSql(12, 7, "0.05", 1)});
    RawConnection sending(port);
    ASSERT_TRUE(sending.send("POST /CenterVendor.asp HTTP/1.1\r\nHost: test\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    RawConnection balancer(port);
    ASSERT_TRUE(balancer.send(kHealthz));
    ASSERT_EQ(RawConnection::status(balancer.receive(std::chrono::seconds(5))), 200);

    program.signal(SIGTERM);
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        refused = !RawConnection(port).connected();
    }
    EXPECT_TRUE(refused) << "a new connection was still accepted";
    ASSERT_TRUE(balancer.send(kHealthz));
    EXPECT_EQ(RawConnection::status(balancer.receive(std::chrono::seconds(5))), 503);

    // Not yet at work when the signal came: refused whole.
    ASSERT_TRUE(sending.send(body.substr(10)));
    EXPECT_EQ(RawConnection::status(sending.receive(std::chrono::seconds(5))), 503);
    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_FALSE(db.assignment(12, 7));
}

struct DrainCase
{
    const char *name;
    const char *grace;
    bool commitMustComplete; // the grace outlasts the commit: it completes and is answered
};

void PrintTo(const DrainCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerDrainsALargeCommit : public ::testing::TestWithParam<DrainCase>
{
};

TEST_P(ServerDrainsALargeCommit, CompletesAndIsAnsweredOrIsNotAppliedAtAll)
{
    constexpr std::int64_t kStatements = 32767;
    constexpr std::int64_t kFirstVendor = 100000;
    TestDatabase db;
    Records data{{{50, "Large", 1}}, {}, {}};
    std::vector<std::string> statements;
    for (std::int64_t v = kFirstVendor; v < kFirstVendor + kStatements; ++v) {
        data.vendors.push_back({v, "V" + std::to_string(v), 1, true, "2024-01-01 00:00:00"});
        statements.push_back(insertSql(50, v, "0.05", 1));
    }
    db.add(data);
    const std::string body = formBody(statements);

    Program program({"--db", db.location(), "--listen", "127.0.0.1:0", "--metrics-listen",
                     "127.0.0.1:0", "--shutdown-grace", GetParam().grace});
    const int port = portAfter(program.stdoutLine(0), "listening on http://127.0.0.1:");
    const int metricsPort = portAfter(program.stdoutLine(1), "metrics on http://127.0.0.1:");
    ASSERT_GT(port, 0);
    ASSERT_GT(metricsPort, 0);

    std::atomic<bool> answered{false};
    int status = 0;
    std::thread committing([&] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60);
        const auto res = cli.Post("/CenterVendor.asp", body, "application/x-www-form-urlencoded");
        status = res ? res->status : -1;
        answered = true;
    });
    // The signal comes while the batch holds a database connection, unless it was quicker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline &&
           scraped(metricsPort, "centervendor_store_connections_in_use") < 1) {
    }
    const auto signalled = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const Finished finished = program.finish();
    const auto exited = std::chrono::steady_clock::now();
    committing.join();

    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_LT(exited - signalled, std::chrono::seconds(std::atoi(GetParam().grace) + 5));
    const auto rows =
        db.rows("SELECT COUNT(*) FROM VendorCenterCrossReference WHERE CenterID = 50");
    const std::string stored = rows.at(0).at(0);
    if (GetParam().commitMustComplete || status == 200) {
        EXPECT_EQ(status, 200) << finished.err;
        EXPECT_EQ(stored, std::to_string(kStatements));
    } else {
        EXPECT_EQ(stored, "0") << "applied without its answer, or half applied";
    }
}

INSTANTIATE_TEST_SUITE_P(Grace, ServerDrainsALargeCommit,
                         ::testing::Values(DrainCase{"LongerThanTheCommit", "30", true},
                                           DrainCase{"None", "0", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvo::server::testing

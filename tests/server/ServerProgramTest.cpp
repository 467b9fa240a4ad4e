// centervendor-server as a process, the way scripts start it: port 0, the first line on
// stdout naming the address, SIGTERM to stop. Also the sample data through the server.
#include "ExpositionCheck.h"
#include "SampleData.h"
#include "ServerFixture.h"
#include "ServerProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::server::testing {
namespace {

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

// A datagram socket standing in for systemd's notification socket.
class NotifySocket
{
public:
    explicit NotifySocket(const std::filesystem::path &path) : m_path(path.string())
    {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    ~NotifySocket() { close(m_fd); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    // The next message, or "" when none comes within 10 s.
    std::string next()
    {
        pollfd p{m_fd, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 10000) != 1) {
            return {};
        }
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

TEST(ServerProgram, TellsSystemdWhatItDoesFromConnectingToDraining)
{
    TempDir dir;
    TestDatabase db;
    NotifySocket systemd(dir.path() / "notify");
    setenv("NOTIFY_SOCKET", systemd.path().c_str(), 1);
    Program program({"--db", db.location(), "--listen", "127.0.0.1:0"});
    unsetenv("NOTIFY_SOCKET");
    const int port = portAfter(program.firstLine(), "listening on http://127.0.0.1:");
    ASSERT_GT(port, 0);

    EXPECT_EQ(systemd.next().rfind("STATUS=Connecting to the database ", 0), 0u);
    EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=Serving http://127.0.0.1:" + std::to_string(port) +
                                  " from " + store::shownLocation(db.location()));
    program.signal(SIGTERM);
    EXPECT_EQ(systemd.next(), "STOPPING=1\nSTATUS=Draining 0 requests under way, for up to 30 s");
    EXPECT_EQ(program.finish().exitCode, 0);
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

// `size` bytes from `fd`, or fewer when it closes or stays silent for 10 s.
std::string readBytes(int fd, std::size_t size)
{
    std::string bytes;
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    while (bytes.size() < size && poll(&p, 1, 10000) == 1) {
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::uint32_t bigEndian(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// A database that asks for the password in clear: what the program sends is what it read.
TEST(ServerProgram, PasswordFileGoesToTheDatabaseAndNowhereElse)
{
    TempDir dir;
    const std::string file = (dir.path() / "db-password").string();
    {
        std::ofstream out(file);
        out << "s3cret pass?word=x\nsecond line\n";
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    const int database = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(database, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(listen(database, 4), 0);
    getsockname(database, reinterpret_cast<sockaddr *>(&address), &size);
    Program program({"--db",
                     "postgresql://app@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                         "/db?sslmode=disable&gssencmode=disable",
                     "--db-password-file", file, "--listen", "127.0.0.1:0", "--log-format",
                     "json"});
    pollfd waiting{database, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "the program never connected";
    const int held = accept(database, nullptr, nullptr);
    const std::string length = readBytes(held, 4);
    readBytes(held, bigEndian(length, 0) - 4); // the startup message
    const std::string askInClear{'R', 0, 0, 0, 8, 0, 0, 0, 3};
    ASSERT_EQ(write(held, askInClear.data(), askInClear.size()),
              static_cast<ssize_t>(askInClear.size()));
    const std::string header = readBytes(held, 5);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(header[0], 'p');
    EXPECT_EQ(readBytes(held, bigEndian(header, 1) - 4), std::string("s3cret pass?word=x", 19));
    close(held);
    close(database);

    const Finished finished = program.finish();
    EXPECT_EQ(finished.exitCode, 1) << finished.err;
    EXPECT_EQ(finished.err.find("s3cret"), std::string::npos) << finished.err;
    // Before the server exists, its lines are in the log's format as well.
    EXPECT_EQ(finished.err.rfind("{\"ts\":\"", 0), 0u) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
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
        ExitCase{"PasswordFileWithSqlite",
                 {"--db", "x.db", "--db-password-file", "/etc/hostname"},
                 2,
                 "--db-password-file goes with a PostgreSQL --db"},
        ExitCase{"PasswordFileThatCannotBeRead",
                 {"--db", "postgresql://app@127.0.0.1:1/centers", "--db-password-file",
                  "/nonexistent-dir/pw"},
                 1,
                 "database password file /nonexistent-dir/pw cannot be read"},
        ExitCase{"UsersFileThatCannotBeRead",
                 {"--db", ":memory:", "--users", "/nonexistent-dir/users"},
                 1,
                 "users file /nonexistent-dir/users cannot be read"},
        ExitCase{"TlsKeyThatCannotBeRead",
                 {"--db", ":memory:", "--tls-cert", "/nonexistent-dir/c.pem", "--tls-key",
                  "/nonexistent-dir/k.pem"},
                 1,
                 "TLS certificate /nonexistent-dir/c.pem cannot be read"}),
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
    EXPECT_THROW(ReferenceServer server(path), store::StoreError);
}

class SampleServer : public ServerTest
{
protected:
    void seed(TestDatabase &db) override { db.add(makeSampleData()); }
};

TEST_F(SampleServer, ServesEveryCenterAndAgreesWithItsCounts)
{
    for (const store::Center &center : makeSampleData().centers) {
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
    const store::FillResult filled = m_server->fillSample();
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
    // A client sends half a request head just before the signal and then nothing: the stop
    // must not wait for it (only the idle time-out of 10 s would end it).
    bool halfSentHead = false;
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
    store::Records data{{{50, "Large", 1}}, {}, {}};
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
    std::chrono::steady_clock::time_point answeredAt;
    std::thread committing([&] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(60);
        const auto res = cli.Post("/CenterVendor.asp", body, "application/x-www-form-urlencoded");
        status = res ? res->status : -1;
        answeredAt = std::chrono::steady_clock::now();
        answered = true;
    });
    // The signal comes while the batch holds a database connection, unless it was quicker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < deadline &&
           scraped(metricsPort, "centervendor_store_connections_in_use") < 1) {
    }
    RawConnection halfHead(port);
    if (GetParam().halfSentHead) {
        ASSERT_TRUE(halfHead.send("GET /healthz HTTP/1.1\r\nHost: test\r\n"));
    }
    const auto signalled = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const Finished finished = program.finish();
    const auto exited = std::chrono::steady_clock::now();
    committing.join();

    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_LT(exited - signalled, std::chrono::seconds(std::atoi(GetParam().grace) + 5));
    if (GetParam().halfSentHead) {
        EXPECT_LT(exited - std::max(signalled, answeredAt), std::chrono::seconds(5))
            << "the half-sent head held the stop";
        EXPECT_TRUE(halfHead.closedWithin(std::chrono::seconds(1)));
    }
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
                                           DrainCase{"NotHeldByAHalfSentHead", "30", true, true},
                                           DrainCase{"None", "0", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvo::server::testing

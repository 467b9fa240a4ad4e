// centervendor-server --backup: an online copy of a SQLite database while a server commits to
// it, what the copy holds, restoring it, and the mistakes that must leave every file as it was.
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "support/CaseName.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kCenter = 60;
constexpr int kClients = 3;
constexpr int kBatchesPerClient = 400;
constexpr int kStatementsPerBatch = 4;

// The first vendor of a client's batch; its batch writes that vendor and the next three.
std::int64_t firstVendor(int client, int batch)
{
    return 1000000LL * (client + 1) + static_cast<std::int64_t>(batch) * kStatementsPerBatch;
}

struct Batch
{
    std::int64_t firstVendor = 0;
    int status = 0;
    Clock::time_point answeredAt;
};

// Every row's first column of `sql` on the SQLite file `path`, opened read-only.
std::vector<std::string> column(const std::string &path, const std::string &sql)
{
    std::vector<std::string> values;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
                values.emplace_back(text != nullptr ? text : "");
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return values;
}

int listeningPort(Program &server)
{
    return portAfter(server.firstLine(), "listening on http://127.0.0.1:");
}

TEST(ServerBackup, UnderACommitLoadHoldsEveryBatchAnsweredBeforeItAndNoHalfBatch)
{
    TestDatabase db(Engine::Sqlite);
    store::Records data{{{kCenter, "Backed up", 1}}, {}, {}};
    for (int client = 0; client < kClients; ++client) {
        for (int v = 0; v < kBatchesPerClient * kStatementsPerBatch; ++v) {
            const std::int64_t id = firstVendor(client, 0) + v;
            data.vendors.push_back({id, "V" + std::to_string(id), 1, true, "2024-01-01 00:00:00"});
        }
    }
    db.add(data);
    Program server({"--db", db.location(), "--listen", "127.0.0.1:0"});
    const int port = listeningPort(server);
    ASSERT_GT(port, 0);

    // Clients that commit one batch after another and never try a batch again.
    std::atomic<bool> stop{false};
    std::atomic<int> answered200{0};
    std::vector<std::vector<Batch>> batches(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_read_timeout(30);
            for (int b = 0; b < kBatchesPerClient && !stop; ++b) {
                Batch batch;
                batch.firstVendor = firstVendor(client, b);
                std::vector<std::string> statements;
                for (int s = 0; s < kStatementsPerBatch; ++s) {
                    statements.push_back(insertSql(kCenter, batch.firstVendor + s, "0.05", 1));
                }
                const auto res = cli.Post("/CenterVendor.asp", formBody(statements),
                                          "application/x-www-form-urlencoded");
                batch.status = res ? res->status : -1;
                batch.answeredAt = Clock::now();
                batches[client].push_back(batch);
                answered200 += batch.status == 200 ? 1 : 0;
            }
        });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (answered200 < 30 && Clock::now() < deadline) {
        std::this_thread::yield();
    }

    const std::string copy = db.location() + ".backup";
    const auto began = Clock::now();
    const int answeredBefore = answered200;
    Program backup({"--db", db.location(), "--backup", copy});
    const Finished backedUp = backup.finish();
    const int answeredDuring = answered200 - answeredBefore;
    stop = true;
    for (std::thread &client : clients) {
        client.join();
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.finish().exitCode, 0);

    ASSERT_EQ(backedUp.exitCode, 0) << backedUp.err;
    EXPECT_NE(backedUp.out.find("passes PRAGMA integrity_check"), std::string::npos);
    EXPECT_EQ(column(copy, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto stored = column(copy, "SELECT VendorID FROM VendorCenterCrossReference "
                                     "WHERE CenterID = " +
                                         std::to_string(kCenter));
    const std::set<std::string> inCopy(stored.begin(), stored.end());
    int before = 0;
    for (const auto &list : batches) {
        for (const Batch &batch : list) {
            int present = 0;
            for (int s = 0; s < kStatementsPerBatch; ++s) {
                present += inCopy.count(std::to_string(batch.firstVendor + s)) != 0 ? 1 : 0;
            }
            EXPECT_TRUE(present == 0 || present == kStatementsPerBatch)
                << "batch from vendor " << batch.firstVendor << " is in the copy in part";
            if (batch.status == 200 && batch.answeredAt < began) {
                ++before;
                EXPECT_EQ(present, kStatementsPerBatch)
                    << "batch from vendor " << batch.firstVendor << " was answered 200 before "
                    << "the backup began but is not in the copy";
            }
        }
    }
    EXPECT_GE(before, 30);
    RecordProperty("batches answered 200 while the backup ran", answeredDuring);
}

TEST(ServerBackup, ARestoredCopyIsServedAndOneOfANewerSchemaIsRefusedAtStart)
{
    TestDatabase db(Engine::Sqlite);
    seedSmallData(db);
    const std::string copy = db.location() + ".backup";
    ASSERT_EQ(Program({"--db", db.location(), "--backup", copy}).finish().exitCode, 0);

    Program restored({"--db", copy, "--listen", "127.0.0.1:0"});
    const int port = listeningPort(restored);
    ASSERT_GT(port, 0);
    const auto count =
        httplib::Client("127.0.0.1", port).Get("/CenterVendor.asp?count=1&centerID=12");
    ASSERT_TRUE(count);
    EXPECT_EQ(answerRecords(count->body, 0).at(0).at(2), "3");
    restored.signal(SIGTERM);
    EXPECT_EQ(restored.finish().exitCode, 0);

    db.execute("UPDATE SchemaVersion SET Version = 99");
    const Finished newer = Program({"--db", db.location(), "--listen", "127.0.0.1:0"}).finish();
    EXPECT_EQ(newer.exitCode, 1);
    EXPECT_NE(newer.err.find("the database has schema version 99, newer than this server's"),
              std::string::npos)
        << newer.err;
}

struct RefusalCase
{
    const char *name;
    const char *db;       // a file name in the test's folder, or a URI
    const char *dbText;   // the file's text; nullptr: no file; "" a real database
    const char *copyText; // text already at the copy's path; nullptr: none
    std::vector<std::string> more;
    int exitCode;
    const char *says;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerBackupRefuses : public ::testing::TestWithParam<RefusalCase>
{
};

std::string contents(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(ServerBackupRefuses, AndLeavesEveryFileAsItWas)
{
    const RefusalCase &c = GetParam();
    TempDir dir;
    const bool uri = std::string(c.db).find("://") != std::string::npos;
    const std::filesystem::path db = uri ? std::filesystem::path() : dir.path() / c.db;
    const std::filesystem::path copy = dir.path() / "copy.db";
    if (c.dbText != nullptr && std::string(c.dbText).empty()) {
        Program created({"--db", db.string(), "--listen", "127.0.0.1:0"});
        ASSERT_GT(listeningPort(created), 0);
        created.signal(SIGTERM);
        ASSERT_EQ(created.finish().exitCode, 0);
    } else if (c.dbText != nullptr) {
        std::ofstream(db) << c.dbText;
    }
    if (c.copyText != nullptr) {
        std::ofstream(copy) << c.copyText;
    }
    const std::string dbBefore = uri ? "" : contents(db);

    std::vector<std::string> args{"--db", uri ? c.db : db.string(), "--backup", copy.string()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Finished finished = Program(args).finish();
    EXPECT_EQ(finished.exitCode, c.exitCode);
    EXPECT_NE(finished.err.find(c.says), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find("s3cret"), std::string::npos);

    if (!uri) {
        EXPECT_EQ(std::filesystem::exists(db), c.dbText != nullptr);
        EXPECT_EQ(contents(db), dbBefore);
    }
    EXPECT_EQ(std::filesystem::exists(copy), c.copyText != nullptr);
    if (c.copyText != nullptr) {
        EXPECT_EQ(contents(copy), c.copyText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, ServerBackupRefuses,
    ::testing::Values(RefusalCase{"PostgreSQL",
                                  "postgresql://app:s3cret@127.0.0.1:1/centers",
                                  nullptr,
                                  nullptr,
                                  {},
                                  2,
                                  "back up PostgreSQL with pg_dump"},
                      RefusalCase{"MissingDatabaseIsNotCreated",
                                  "missing.db",
                                  nullptr,
                                  nullptr,
                                  {},
                                  1,
                                  "there is no database at"},
                      RefusalCase{
                          "FileThatIsNoDatabase",
                          "text.db",
                          "this is not a database, just text long enough to have a header\n",
                          nullptr,
                          {},
                          1,
                          "is not a CenterVendor database"},
                      RefusalCase{"ExistingCopyIsNotReplaced",
                                  "centers.db",
                                  "",
                                  "an older copy",
                                  {},
                                  1,
                                  "already exists; a backup never replaces a file"},
                      RefusalCase{"WithSample",
                                  "centers.db",
                                  "",
                                  nullptr,
                                  {"--sample"},
                                  2,
                                  "--backup only reads the database; it takes no --sample"}),
    tarvo::test::caseName);

} // namespace
} // namespace tarvo::server::testing

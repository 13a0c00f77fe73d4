/*
 * Tests a registry whose roots are separate SQLite files in the registry folder below the home. A
 * Key is opened or created by root and backslash path, and typed values are set and queried
 * through it. CloseAll closes the databases and later calls open them again, so the tests use it
 * before they touch a file directly. The later tests reach behind the interface with a forked
 * process, raw file writes and SQLite connections of their own, to check sharing, damage, locking
 * and transactions.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/temp_home.h"

namespace reg = kiso::reg;
using reg::Key;
using reg::Root;

namespace {

class Registry : public ::testing::Test {
protected:
    kiso::testing::TempHome home;
};

TEST_F(Registry, ValuesRoundTripByType) {
    Key k;
    // Create also makes the missing keys on the way to the last one.
    ASSERT_EQ(Key::Create(Root::LocalMachine, "Software\\Corvane\\VREngine\\Plugin", k), reg::kOk);
    // The top bit is set, so a number that turned signed in storage would come back wrong.
    ASSERT_EQ(k.SetDword("Count", 0xDEADBEEF), reg::kOk);
    ASSERT_EQ(k.SetString("Path", "/opt/kiso/プラグイン"), reg::kOk);
    // Zero bytes at the start and end show that the length is kept apart from the content.
    const std::vector<uint8_t> blob{0, 1, 2, 0xFF, 0};
    ASSERT_EQ(k.SetBinary("Blob", blob), reg::kOk);
    ASSERT_EQ(k.SetBinary("Empty", {}), reg::kOk);

    uint32_t d = 0;
    std::string s;
    std::vector<uint8_t> b;
    EXPECT_EQ(k.QueryDword("count", d), reg::kOk);  // names fold case
    EXPECT_EQ(d, 0xDEADBEEF);
    EXPECT_EQ(k.QueryString("PATH", s), reg::kOk);
    EXPECT_EQ(s, "/opt/kiso/プラグイン");
    EXPECT_EQ(k.QueryBinary("Blob", b), reg::kOk);
    EXPECT_EQ(b, blob);
    // `b` still holds the bytes of the query before, so an empty result proves that the query
    // cleared it.
    EXPECT_EQ(k.QueryBinary("Empty", b), reg::kOk);
    EXPECT_TRUE(b.empty());

    // Overwriting changes type and value but keeps the place in enumeration.
    ASSERT_EQ(k.SetString("Count", "seven"), reg::kOk);
    std::string name;
    reg::ValueType t;
    // Count was set first and so has index 0. Replacing it by a delete and a new insert would have
    // moved it behind the others.
    ASSERT_EQ(k.EnumValue(0, name, t), reg::kOk);
    EXPECT_EQ(name, "Count");
    EXPECT_EQ(t, reg::ValueType::String);

    // Closing the databases loses nothing: the next call opens them again.
    reg::CloseAll();
    // The handle outlives CloseAll: it was made before and still works.
    EXPECT_EQ(k.QueryString("count", s), reg::kOk);
    EXPECT_EQ(s, "seven");
}

TEST_F(Registry, ErrorsForMissingAndMistyped) {
    Key k;
    // Open doesn't create anything, and a failed one leaves the handle invalid.
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Nowhere", k), reg::kFileNotFound);
    EXPECT_FALSE(k.valid());
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Software\\Here", k), reg::kOk);
    uint32_t d;
    std::string s;
    EXPECT_EQ(k.QueryDword("missing", d), reg::kFileNotFound);
    ASSERT_EQ(k.SetString("str", "x"), reg::kOk);
    // The value exists but has another type; this is told apart from a missing value.
    EXPECT_EQ(k.QueryDword("str", d), reg::kDatatypeMismatch);
    ASSERT_EQ(k.SetDword("num", 1), reg::kOk);
    EXPECT_EQ(k.QueryString("num", s), reg::kDatatypeMismatch);
    EXPECT_EQ(k.DeleteValue("missing"), reg::kFileNotFound);
    // The two backslashes enclose an empty key name, which is refused.
    EXPECT_EQ(Key::Create(Root::CurrentUser, "a\\\\b", k), reg::kInvalidParameter);
    Key none;
    // A Key that was never opened answers with an error of its own.
    EXPECT_EQ(none.SetDword("x", 1), reg::kInvalidHandle);
}

TEST_F(Registry, KeysFoldCaseKeepCreatedCaseAndEnumerate) {
    Key base, k;
    // Backslashes at the start and end are dropped, unlike an empty name in the middle.
    ASSERT_EQ(Key::Create(Root::LocalMachine, "\\Software\\Corvane\\", base), reg::kOk);
    EXPECT_EQ(base.path(), "Software\\Corvane");
    ASSERT_EQ(base.CreateSub("KQ-Kiso\\Settings", k), reg::kOk);
    ASSERT_EQ(base.CreateSub("VREngine", k), reg::kOk);
    // The lookup ignores case, but path() gives the spelling used at creation.
    ASSERT_EQ(Key::Open(Root::LocalMachine, "SOFTWARE\\corvane\\kq-kiso", k), reg::kOk);
    EXPECT_EQ(k.path(), "Software\\Corvane\\KQ-Kiso");

    std::vector<std::string> names;
    std::string n;
    // Indexes run from 0 until EnumKey reports an error. Direct children alone are listed, so
    // Settings, a level deeper, doesn't appear.
    for (uint32_t i = 0; base.EnumKey(i, n) == reg::kOk; ++i) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"KQ-Kiso", "VREngine"}));

    // The roots are separate.
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Corvane", k), reg::kFileNotFound);
}

TEST_F(Registry, DeleteKeyAndTree) {
    Key k, child;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "A\\B\\C", k), reg::kOk);
    ASSERT_EQ(k.SetDword("v", 1), reg::kOk);
    ASSERT_EQ(Key::Create(Root::CurrentUser, "A\\Bx", child), reg::kOk);  // a sibling, not below B
    // DeleteKey refuses a key that still has keys below it; DeleteTree is there for those.
    EXPECT_EQ(reg::DeleteKey(Root::CurrentUser, "A\\B"), reg::kAccessDenied);
    // The tree is the key itself and all that starts with "A\B\". Matching on "A\B" alone would
    // take A\Bx along.
    ASSERT_EQ(reg::DeleteTree(Root::CurrentUser, "a\\b"), reg::kOk);
    EXPECT_EQ(Key::Open(Root::CurrentUser, "A\\B\\C", child), reg::kFileNotFound);
    EXPECT_EQ(Key::Open(Root::CurrentUser, "A\\Bx", child), reg::kOk);
    // A handle to a deleted key says so.
    uint32_t d;
    // `k` stands for A\B\C, which went with the tree. Neither reading nor writing through it
    // brings the key back.
    EXPECT_EQ(k.QueryDword("v", d), reg::kKeyDeleted);
    EXPECT_EQ(k.SetDword("v", 2), reg::kKeyDeleted);
    EXPECT_EQ(reg::DeleteKey(Root::CurrentUser, "A\\Bx"), reg::kOk);
    EXPECT_EQ(reg::DeleteKey(Root::CurrentUser, "A\\Bx"), reg::kFileNotFound);
}

TEST_F(Registry, ThreeRootsAndCreateTellsNewFromExisting) {
    Key k;
    bool created = false;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "kiso.file\\shell", k, created), reg::kOk);
    EXPECT_TRUE(created);
    ASSERT_EQ(k.SetDword("v", 7), reg::kOk);
    // The same key in other letters is found, not made, and keeps its first spelling.
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "KISO.FILE\\Shell", k, created), reg::kOk);
    EXPECT_FALSE(created);
    EXPECT_EQ(k.path(), "kiso.file\\shell");
    // A parent that was made on the way is there already afterwards.
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "kiso.file", k, created), reg::kOk);
    EXPECT_FALSE(created);
    // Each root is its own database.
    EXPECT_EQ(Key::Open(Root::LocalMachine, "kiso.file", k), reg::kFileNotFound);
    EXPECT_EQ(Key::Open(Root::CurrentUser, "kiso.file", k), reg::kFileNotFound);
    // The file is named after the root and lies below KISO_HOME.
    EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("KISO_HOME")) +
                                        "/registry/HKEY_CLASSES_ROOT.db"));
}

// Two processes write and read the same keys at once: every value read is
// one that was written whole, and no write is lost.
TEST_F(Registry, TwoProcessesLoseNothingAndSeeNoTornValue) {
    constexpr int kRounds = 150;
    Key k;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "Shared", k), reg::kOk);

    // The work of one process. It returns false at the first trouble instead of asserting, because
    // one copy runs in the forked child, which can report just an exit code.
    auto work = [](int who) -> bool {
        Key key;
        if (Key::Open(Root::LocalMachine, "Shared", key) != reg::kOk) return false;
        for (int i = 0; i < kRounds; ++i) {
            // Own counter: written, then read back.
            std::string own = "p" + std::to_string(who);
            if (key.SetDword(own, uint32_t(i)) != reg::kOk) return false;
            // Common value: a blob of one repeated byte; a torn one would mix bytes.
            std::vector<uint8_t> blob(512, uint8_t(who * 100 + i % 50));
            // Process 1 writes bytes 100 to 149 and process 2 bytes 200 to 249, so the two never
            // write the same blob.
            if (key.SetBinary("common", blob) != reg::kOk) return false;
            std::vector<uint8_t> got;
            // The other process may have written in between, so the length and the sameness of the
            // bytes are checked, not which byte it is.
            if (key.QueryBinary("common", got) != reg::kOk || got.size() != 512) return false;
            for (uint8_t b : got)
                if (b != got[0]) return false;
            Key sub;
            // Each round adds one key, such as p1\k0, and the first round makes p1 as well. The
            // key p1 and the value p1 live side by side in Shared.
            if (key.CreateSub(own + "\\k" + std::to_string(i), sub) != reg::kOk) return false;
        }
        return true;
    };

    // The database is already in use at this point, and SQLite forbids carrying an open connection
    // into a child, so the child needs one of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(work(2) ? 0 : 1);
    // Runs while the child works; waiting first would put the two one after the other.
    bool mine = work(1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(mine);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Both processes are done, so the parent's handle must see the work of both.
    for (int who : {1, 2}) {
        uint32_t last = 0;
        std::string own = "p" + std::to_string(who);
        EXPECT_EQ(k.QueryDword(own, last), reg::kOk);
        // The last round has i = 149, which is what the counter must hold.
        EXPECT_EQ(last, uint32_t(kRounds - 1));
        Key sub;
        ASSERT_EQ(k.OpenSub(own, sub), reg::kOk);
        std::string n;
        uint32_t count = 0;
        while (sub.EnumKey(count, n) == reg::kOk) ++count;
        // 150 rounds made 150 keys; a smaller count would mean a lost insert.
        EXPECT_EQ(count, uint32_t(kRounds));
    }
}

TEST_F(Registry, ADamagedDatabaseAnswersItsOwnErrorAndIsNamedInTheLog) {
    Key k;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Software\\Kiso\\Viewer", k), reg::kOk);
    const std::vector<uint8_t> blob(200, 0x11);
    // 100 blobs of 200 bytes are 20,000 bytes, enough to fill several pages of 4096 bytes.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(k.SetBinary("v" + std::to_string(i), blob), reg::kOk);
    ASSERT_EQ(k.SetDword("Volume", 7), reg::kOk);
    // Closing first makes the next query read from the damaged file and not from pages held in
    // memory.
    reg::CloseAll();
    // Every page behind the first one overwritten.
    const std::string file = home.path() + "/registry/HKEY_CURRENT_USER.db";
    const auto size = std::filesystem::file_size(file);
    ASSERT_GT(size, 4096u * 3);
    {
        // Opening for both reading and writing keeps the content; writing alone would cut the file
        // to nothing.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // The first 4096 bytes hold SQLite's header and stay whole, so the file still passes for a
        // database and the damage shows when later pages are read.
        f.seekp(4096);
        const std::string junk(size_t(size) - 4096, '\x5A');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    const std::string log = home.path() + "/dbg.log";
    ::setenv("KISO_DBGLOG", log.c_str(), 1);
    uint32_t d = 0;
    // Damage must not look like a missing value, or a caller would quietly go on with its default.
    EXPECT_EQ(k.QueryDword("Volume", d), reg::kBadDb);
    Key again;
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Kiso\\Viewer", again), reg::kBadDb);
    ::unsetenv("KISO_DBGLOG");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log entry has to carry the full path, so one can tell which root's database is broken.
    EXPECT_NE(text.find(file), std::string::npos) << text;
    reg::CloseAll();
}

TEST_F(Registry, OpeningAndReadingNeverWaitForAWriter) {
    Key k;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "Software\\Kiso", k), reg::kOk);
    ASSERT_EQ(k.SetDword("CHRS", 18), reg::kOk);
    // With the databases closed, the Open below has to set up its connection while the lock is
    // held, not just read through an old one.
    reg::CloseAll();
    // Another connection holds the write lock.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((home.path() + "/registry/HKEY_LOCAL_MACHINE.db").c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    Key read;
    EXPECT_EQ(Key::Open(Root::LocalMachine, "Software\\Kiso", read), reg::kOk);
    uint32_t v = 0;
    EXPECT_EQ(read.QueryDword("CHRS", v), reg::kOk);
    EXPECT_EQ(v, 18u);
    // The lock is still held here, so an Open or a query that waited for it would run into this
    // limit or fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    reg::CloseAll();
}

// A transaction: others see nothing before Commit, a failed write inside
// (injected by a trigger) leaves nothing of itself, and dropping it keeps the
// old values; reads inside see its own writes.
TEST_F(Registry, ATransactionIsSeenWholeOrNotAtAll) {
    Key k;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "Software\\Kiso\\Table", k), reg::kOk);
    ASSERT_EQ(k.SetDword("a", 1), reg::kOk);
    const std::string file = home.path() + "/registry/HKEY_LOCAL_MACHINE.db";
    // Opens a connection of its own, so it sees just what is committed. It gives the stored bytes
    // in hex, or "-" when there is no such value. Names are looked up in lower case through lname.
    auto other_sees = [&](const char* name) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        std::string sql = std::string("SELECT hex(data) FROM vals WHERE lname='") + name + "'";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "-";
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    };
    {
        reg::Transaction t(Root::LocalMachine);
        ASSERT_EQ(t.status(), reg::kOk);
        // While one transaction is open, the same thread gets no second one, not even for another
        // root.
        reg::Transaction second(Root::CurrentUser);
        EXPECT_EQ(second.status(), reg::kAccessDenied);
        ASSERT_EQ(k.SetDword("a", 2), reg::kOk);
        Key sub;
        ASSERT_EQ(k.CreateSub("1", sub), reg::kOk);
        ASSERT_EQ(sub.SetString("b", "x"), reg::kOk);
        uint32_t v = 0;
        EXPECT_EQ(k.QueryDword("a", v), reg::kOk);
        EXPECT_EQ(v, 2u);
        // A number is stored with its low byte first, so 1 reads "01000000". The write of 2 is
        // still hidden from this other connection.
        EXPECT_EQ(other_sees("a"), "01000000");
        EXPECT_EQ(other_sees("b"), "-");
        EXPECT_EQ(t.Commit(), reg::kOk);
        // A transaction can be committed once; after that the object is spent.
        EXPECT_EQ(t.Commit(), reg::kInvalidHandle);
        uint32_t after = 0;  // the thread goes on as usual while the object lives
        EXPECT_EQ(k.QueryDword("a", after), reg::kOk);
        EXPECT_EQ(after, 2u);
    }
    EXPECT_EQ(other_sees("a"), "02000000");
    // A string is stored as its bytes: "x" is 0x78.
    EXPECT_EQ(other_sees("b"), "78");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // The trigger makes every insert of a value named c fail, which gives the next block a
        // write error at a chosen place.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER fail_c BEFORE INSERT ON vals WHEN NEW.lname='c' "
                               "BEGIN SELECT RAISE(ABORT, 'injected'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    {
        reg::Transaction t(Root::LocalMachine);
        ASSERT_EQ(t.status(), reg::kOk);
        ASSERT_EQ(k.SetDword("a", 3), reg::kOk);
        Key made;
        ASSERT_EQ(k.CreateSub("2", made), reg::kOk);
        // RAISE(ABORT) undoes this one statement and leaves the transaction open, so the writes
        // before it stay in force inside.
        EXPECT_EQ(k.SetDword("c", 1), reg::kBadDb);
        uint32_t v = 0;
        EXPECT_EQ(k.QueryDword("a", v), reg::kOk);  // the earlier write is still in
        EXPECT_EQ(v, 3u);
        // dropped without Commit
    }
    uint32_t v = 0;
    EXPECT_EQ(k.QueryDword("a", v), reg::kOk);
    // The destructor rolled back, so the value is the 2 committed before, not the 3.
    EXPECT_EQ(v, 2u);
    Key gone;
    // Keys made inside the transaction vanish with it, just like values.
    EXPECT_EQ(k.OpenSub("2", gone), reg::kFileNotFound);
    // Writes outside a transaction commit at once again.
    ASSERT_EQ(k.SetDword("a", 4), reg::kOk);
    EXPECT_EQ(other_sees("a"), "04000000");
    reg::CloseAll();
}

}  // namespace

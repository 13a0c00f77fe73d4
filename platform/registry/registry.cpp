#include "platform/registry/registry.h"

#include <fcntl.h>
#include <atomic>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <sqlite3.h>

#include "kiso/byte_order.h"
#include "platform/dbglog/log_wrapper.h"
#include "platform/home/home.h"

namespace kiso::reg {
namespace {

// ---------------------------------------------------------------- paths

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = FoldAscii(c);
    return out;
}

// Trims surrounding "\" and refuses empty components. An empty result names
// the root key itself.
bool NormalisePath(std::string_view in, std::string& out) {
    while (!in.empty() && in.front() == '\\') in.remove_prefix(1);
    while (!in.empty() && in.back() == '\\') in.remove_suffix(1);
    if (in.find("\\\\") != std::string_view::npos) return false;
    out.assign(in);
    return true;
}

std::string Join(const std::string& base, const std::string& sub) {
    if (base.empty()) return sub;
    if (sub.empty()) return base;
    return base + "\\" + sub;
}

std::string ParentOf(const std::string& path) {
    auto p = path.rfind('\\');
    return p == std::string::npos ? std::string() : path.substr(0, p);
}

// ---------------------------------------------------------------- database

// One connection per root database and process. A connection opened before
// a fork is left alone in the child (SQLite forbids using it there) and a
// fresh one is opened.
struct Db {
    sqlite3* db = nullptr;
    pid_t pid = 0;
    std::string file;
    std::mutex mu;
    // The thread whose Transaction holds `mu` and the open transaction.
    std::atomic<std::thread::id> txn_owner{};
};

bool OwnedByThisThread(const Db* d) { return d->txn_owner.load() == std::this_thread::get_id(); }

dbg::LogWrapper& Log() {
    static dbg::LogWrapper log("kiso registry", dbg::Flags(0, dbg::kLevelPlain));
    return log;
}

// A database that cannot be read (damaged, or not a database at all) is
// named in the debug log; its callers get kBadDb, never "not found".
long Damaged(const std::string& file, sqlite3* db) {
    Log().Printf(dbg::Flags(0, dbg::kLevelError), "registry: %s cannot be read: %s\n", file.c_str(),
                 db ? sqlite3_errmsg(db) : "not opened");
    return kBadDb;
}

// A row found, none, or a failure of the database.
long Found(int step) { return step == SQLITE_ROW ? kOk : step == SQLITE_DONE ? kFileNotFound : kBadDb; }

struct Stmt {
    sqlite3_stmt* st = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~Stmt() { sqlite3_finalize(st); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return st != nullptr; }
    Stmt& Text(int i, std::string_view v) {
        sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Int(int i, int64_t v) {
        sqlite3_bind_int64(st, i, v);
        return *this;
    }
    Stmt& Blob(int i, std::span<const uint8_t> v) {
        sqlite3_bind_blob(st, i, v.empty() ? "" : static_cast<const void*>(v.data()), int(v.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(st); }
    std::string ColText(int i) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return p ? std::string(p, size_t(sqlite3_column_bytes(st, i))) : std::string();
    }
    std::vector<uint8_t> ColBlob(int i) {
        auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
        int n = sqlite3_column_bytes(st, i);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  lpath TEXT PRIMARY KEY, path TEXT NOT NULL, lparent TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(lparent);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  lkey TEXT NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL,"
    "  type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(lkey, lname));";

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// True when both tables are there: a database made before needs no write.
bool HasSchema(sqlite3* db) {
    Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')");
    return s.ok() && s.Step() == SQLITE_ROW && sqlite3_column_int(s.st, 0) == 2;
}

sqlite3* OpenDb(const std::string& file) {
    // A new database is made by us for us alone; a link in its place is
    // never followed.
    const int made = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
        Damaged(file, nullptr);
        return nullptr;
    }
    ::close(made);
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Damaged(file, db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 15000);
    if (!Exec(db, "PRAGMA journal_mode=WAL;") || !Exec(db, "PRAGMA synchronous=NORMAL;")) {
        Damaged(file, db);
        sqlite3_close(db);
        return nullptr;
    }
    // The write lock only for a database still without its tables, so that
    // opening never waits for another process's writing.
    if (HasSchema(db)) return db;
    if (!Exec(db, "BEGIN IMMEDIATE;") || !Exec(db, kSchema) || !Exec(db, "COMMIT;")) {
        Damaged(file, db);
        Exec(db, "ROLLBACK;");
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Process-wide table of open databases, keyed by file path so that a test
// pointing KISO_HOME elsewhere gets its own.
// Made on first use and kept to exit, so that the registry still works from
// other modules' static destructors; g_dbs_mu guards it.
using DbTable = std::map<std::string, std::unique_ptr<Db>>;
std::mutex g_dbs_mu;
DbTable* g_dbs = nullptr;
DbTable& Dbs() {
    if (!g_dbs) g_dbs = new DbTable();
    return *g_dbs;
}

const char* RootFile(Root root) {
    switch (root) {
    case Root::LocalMachine: return "/HKEY_LOCAL_MACHINE.db";
    case Root::CurrentUser: return "/HKEY_CURRENT_USER.db";
    case Root::ClassesRoot: return "/HKEY_CLASSES_ROOT.db";
    }
    return "/HKEY_CURRENT_USER.db";
}

// The open transactions, by thread: the database file and its entry. Its
// lock is a leaf: nothing else is locked while it is held, so it may be
// taken while a database's lock is.
struct OpenTransaction {
    std::string file;
    Db* db = nullptr;
};
// Made with the first open transaction and gone with the last, so that a
// library that never opens one holds nothing of it when it is unloaded.
using OpenTransactionTable = std::map<std::thread::id, OpenTransaction>;
std::mutex g_txn_mu;
OpenTransactionTable* g_txns = nullptr;  // g_txn_mu
Db* OpenTransactionOf(const std::string& file) {
    std::lock_guard g(g_txn_mu);
    if (!g_txns) return nullptr;
    const auto it = g_txns->find(std::this_thread::get_id());
    return it != g_txns->end() && it->second.file == file ? it->second.db : nullptr;
}

// Locks and returns the database of a root, or nullptr when it cannot be
// opened. The returned lock guards the connection for the whole operation;
// inside the thread's own transaction on that database the lock is held
// already and `lock` stays empty.
Db* Acquire(Root root, std::unique_lock<std::mutex>& lock) {
    if (home::HomeDir().empty()) return nullptr;
    std::string dir = home::HomeDir() + "/registry";
    std::string file = dir + RootFile(root);
    // This thread's open transaction holds the lock already.
    if (Db* open = OpenTransactionOf(file)) return open;
    Db* d;
    {
        std::lock_guard g(g_dbs_mu);
        auto& slot = Dbs()[file];
        if (!slot) slot = std::make_unique<Db>();
        d = slot.get();
        d->file = file;
    }
    lock = std::unique_lock(d->mu);
    if (d->db && d->pid != ::getpid()) d->db = nullptr;  // inherited across fork: leave it
    if (!d->db) {
        if (!home::MakeDirs(dir)) return nullptr;
        d->db = OpenDb(file);
        d->pid = ::getpid();
        if (!d->db) return nullptr;
    }
    return d;
}

// kOk when the key is there, kFileNotFound when not, kBadDb when the
// database fails.
long KeyState(sqlite3* db, const std::string& path) {
    if (path.empty()) return kOk;
    Stmt s(db, "SELECT 1 FROM keys WHERE lpath=?");
    return s.ok() ? Found(s.Text(1, Fold(path)).Step()) : kBadDb;
}

// For the operations on an open key: a key gone since is kKeyDeleted.
long OpenKeyState(sqlite3* db, const std::string& path) {
    const long r = KeyState(db, path);
    return r == kFileNotFound ? kKeyDeleted : r;
}

// Runs fn inside a write transaction; commits when it answers kOk. Inside
// the thread's open Transaction it is a savepoint of that transaction, so a
// failed write leaves nothing of itself behind there either.
template <typename F>
long Write(Root root, F&& fn) {
    std::unique_lock<std::mutex> lock;
    Db* d = Acquire(root, lock);
    if (!d) return kBadDb;
    if (OwnedByThisThread(d)) {
        if (!Exec(d->db, "SAVEPOINT kiso_write;")) return Damaged(d->file, d->db);
        long r = fn(d->db);
        if (r != kOk) Exec(d->db, "ROLLBACK TO kiso_write;");
        Exec(d->db, "RELEASE kiso_write;");
        return r == kBadDb ? Damaged(d->file, d->db) : r;
    }
    if (!Exec(d->db, "BEGIN IMMEDIATE;")) return Damaged(d->file, d->db);
    long r = fn(d->db);
    if (r == kOk) {
        if (!Exec(d->db, "COMMIT;")) {
            Exec(d->db, "ROLLBACK;");
            return Damaged(d->file, d->db);
        }
    } else {
        Exec(d->db, "ROLLBACK;");
    }
    return r == kBadDb ? Damaged(d->file, d->db) : r;
}

template <typename F>
long Read(Root root, F&& fn) {
    std::unique_lock<std::mutex> lock;
    Db* d = Acquire(root, lock);
    if (!d) return kBadDb;
    if (OwnedByThisThread(d)) {  // reads the transaction's own writes
        long r = fn(d->db);
        return r == kBadDb ? Damaged(d->file, d->db) : r;
    }
    if (!Exec(d->db, "BEGIN;")) return Damaged(d->file, d->db);
    long r = fn(d->db);
    Exec(d->db, "COMMIT;");
    return r == kBadDb ? Damaged(d->file, d->db) : r;
}

long CreatePath(sqlite3* db, const std::string& path) {
    // Insert every prefix; existing keys keep the case they were created with.
    size_t pos = 0;
    while (!path.empty()) {
        size_t next = path.find('\\', pos);
        std::string prefix = next == std::string::npos ? path : path.substr(0, next);
        Stmt s(db, "INSERT OR IGNORE INTO keys(lpath, path, lparent) VALUES(?,?,?)");
        if (!s.ok()) return kBadDb;
        s.Text(1, Fold(prefix)).Text(2, prefix).Text(3, Fold(ParentOf(prefix)));
        if (s.Step() != SQLITE_DONE) return kBadDb;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return kOk;
}

long SetValue(const Key& k, std::string_view name, ValueType type, std::span<const uint8_t> data) {
    if (!k.valid()) return kInvalidHandle;
    return Write(k.root(), [&](sqlite3* db) -> long {
        if (long e = OpenKeyState(db, k.path()); e != kOk) return e;
        Stmt s(db,
               "INSERT INTO vals(lkey, lname, name, type, data) VALUES(?,?,?,?,?) "
               "ON CONFLICT(lkey, lname) DO UPDATE SET name=excluded.name, "
               "type=excluded.type, data=excluded.data");
        if (!s.ok()) return kBadDb;
        s.Text(1, Fold(k.path())).Text(2, Fold(name)).Text(3, name).Int(4, int64_t(type)).Blob(5, data);
        return s.Step() == SQLITE_DONE ? kOk : kBadDb;
    });
}

std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

long Key::Open(Root root, std::string_view path, Key& out) {
    std::string norm;
    if (!NormalisePath(path, norm)) return kInvalidParameter;
    std::string stored;
    long r = Read(root, [&](sqlite3* db) -> long {
        if (norm.empty()) return kOk;
        Stmt s(db, "SELECT path FROM keys WHERE lpath=?");
        if (!s.ok()) return kBadDb;
        if (long f = Found(s.Text(1, Fold(norm)).Step()); f != kOk) return f;
        stored = s.ColText(0);
        return kOk;
    });
    if (r == kOk) out = Key(root, stored);
    return r;
}

long Key::Create(Root root, std::string_view path, Key& out) {
    bool created = false;
    return Create(root, path, out, created);
}

long Key::Create(Root root, std::string_view path, Key& out, bool& created) {
    std::string norm;
    if (!NormalisePath(path, norm)) return kInvalidParameter;
    bool made = false;
    long r = Write(root, [&](sqlite3* db) {
        const long e = KeyState(db, norm);
        if (e == kBadDb) return e;
        made = e == kFileNotFound;
        return CreatePath(db, norm);
    });
    created = made;
    if (r != kOk) return r;
    return Open(root, norm, out);
}

long Key::OpenSub(std::string_view sub, Key& out) const {
    if (!valid_) return kInvalidHandle;
    std::string norm;
    if (!NormalisePath(sub, norm)) return kInvalidParameter;
    return Open(root_, Join(path_, norm), out);
}

long Key::CreateSub(std::string_view sub, Key& out) const {
    if (!valid_) return kInvalidHandle;
    std::string norm;
    if (!NormalisePath(sub, norm)) return kInvalidParameter;
    std::string full = Join(path_, norm);
    long r = Write(root_, [&](sqlite3* db) -> long {
        if (long e = OpenKeyState(db, path_); e != kOk) return e;
        return CreatePath(db, full);
    });
    if (r != kOk) return r;
    return Open(root_, full, out);
}

long Key::SetDword(std::string_view name, uint32_t value) const {
    uint8_t le[4];
    bytes::StoreLE32(le, value);
    return SetValue(*this, name, ValueType::Dword, le);
}

long Key::SetString(std::string_view name, std::string_view value) const {
    return SetValue(*this, name, ValueType::String, Bytes(value));
}

long Key::SetBinary(std::string_view name, std::span<const uint8_t> value) const {
    return SetValue(*this, name, ValueType::Binary, value);
}

long Key::QueryValue(std::string_view name, ValueType& type, std::vector<uint8_t>& data) const {
    if (!valid_) return kInvalidHandle;
    return Read(root_, [&](sqlite3* db) -> long {
        Stmt s(db, "SELECT type, data FROM vals WHERE lkey=? AND lname=?");
        if (!s.ok()) return kBadDb;
        if (long f = Found(s.Text(1, Fold(path_)).Text(2, Fold(name)).Step()); f != kOk) {
            const long e = OpenKeyState(db, path_);
            return e == kOk ? f : e;
        }
        type = ValueType(uint32_t(sqlite3_column_int64(s.st, 0)));
        data = s.ColBlob(1);
        return kOk;
    });
}

long Key::QueryDword(std::string_view name, uint32_t& value) const {
    ValueType t;
    std::vector<uint8_t> d;
    if (long r = QueryValue(name, t, d); r != kOk) return r;
    if (t != ValueType::Dword || d.size() != 4) return kDatatypeMismatch;
    value = bytes::LoadLE32(d.data());
    return kOk;
}

long Key::QueryString(std::string_view name, std::string& value) const {
    ValueType t;
    std::vector<uint8_t> d;
    if (long r = QueryValue(name, t, d); r != kOk) return r;
    if (t != ValueType::String) return kDatatypeMismatch;
    value.assign(d.begin(), d.end());
    return kOk;
}

long Key::QueryBinary(std::string_view name, std::vector<uint8_t>& value) const {
    ValueType t;
    std::vector<uint8_t> d;
    if (long r = QueryValue(name, t, d); r != kOk) return r;
    if (t != ValueType::Binary) return kDatatypeMismatch;
    value = std::move(d);
    return kOk;
}

long Key::DeleteValue(std::string_view name) const {
    if (!valid_) return kInvalidHandle;
    return Write(root_, [&](sqlite3* db) -> long {
        if (long e = OpenKeyState(db, path_); e != kOk) return e;
        Stmt s(db, "DELETE FROM vals WHERE lkey=? AND lname=?");
        if (!s.ok()) return kBadDb;
        if (s.Text(1, Fold(path_)).Text(2, Fold(name)).Step() != SQLITE_DONE) return kBadDb;
        return sqlite3_changes(db) > 0 ? kOk : kFileNotFound;
    });
}

long Key::EnumKey(uint32_t index, std::string& name) const {
    if (!valid_) return kInvalidHandle;
    return Read(root_, [&](sqlite3* db) -> long {
        if (long e = OpenKeyState(db, path_); e != kOk) return e;
        Stmt s(db, "SELECT path FROM keys WHERE lparent=? ORDER BY rowid LIMIT 1 OFFSET ?");
        if (!s.ok()) return kBadDb;
        if (long f = Found(s.Text(1, Fold(path_)).Int(2, index).Step()); f != kOk)
            return f == kFileNotFound ? kNoMoreItems : f;
        std::string full = s.ColText(0);
        auto p = full.rfind('\\');
        name = p == std::string::npos ? full : full.substr(p + 1);
        return kOk;
    });
}

long Key::EnumValue(uint32_t index, std::string& name, ValueType& type) const {
    if (!valid_) return kInvalidHandle;
    return Read(root_, [&](sqlite3* db) -> long {
        if (long e = OpenKeyState(db, path_); e != kOk) return e;
        Stmt s(db, "SELECT name, type FROM vals WHERE lkey=? ORDER BY rowid LIMIT 1 OFFSET ?");
        if (!s.ok()) return kBadDb;
        if (long f = Found(s.Text(1, Fold(path_)).Int(2, index).Step()); f != kOk)
            return f == kFileNotFound ? kNoMoreItems : f;
        name = s.ColText(0);
        type = ValueType(uint32_t(sqlite3_column_int64(s.st, 1)));
        return kOk;
    });
}

namespace {
long RemoveKeys(Root root, std::string_view path, bool tree) {
    std::string norm;
    if (!NormalisePath(path, norm) || norm.empty()) return kInvalidParameter;
    std::string lp = Fold(norm);
    return Write(root, [&](sqlite3* db) -> long {
        if (long e = KeyState(db, norm); e != kOk) return e;
        Stmt kids(db, "SELECT 1 FROM keys WHERE lparent=? LIMIT 1");
        if (!kids.ok()) return kBadDb;
        if (!tree && kids.Text(1, lp).Step() == SQLITE_ROW) return kAccessDenied;
        // The key itself and, for a tree, everything whose path starts with "key\".
        // Byte-wise, "key\" <= p < "key]" holds exactly for those paths.
        std::string lo = lp + "\\", hi = lp + "]";
        Stmt dk(db, "DELETE FROM keys WHERE lpath=? OR (lpath>=? AND lpath<?)");
        Stmt dv(db, "DELETE FROM vals WHERE lkey=? OR (lkey>=? AND lkey<?)");
        if (!dk.ok() || !dv.ok()) return kBadDb;
        dk.Text(1, lp).Text(2, lo).Text(3, hi);
        dv.Text(1, lp).Text(2, lo).Text(3, hi);
        return (dk.Step() == SQLITE_DONE && dv.Step() == SQLITE_DONE) ? kOk : kBadDb;
    });
}
}  // namespace

long DeleteKey(Root root, std::string_view path) { return RemoveKeys(root, path, false); }

namespace {
void EndOpenTransaction(Db* d) {
    d->txn_owner.store(std::thread::id{});
    std::lock_guard g(g_txn_mu);
    if (!g_txns) return;
    g_txns->erase(std::this_thread::get_id());
    if (g_txns->empty()) {
        delete g_txns;
        g_txns = nullptr;
    }
}
}  // namespace

// The connection is named without its type, which is local to this file.
struct Transaction::State {
    void* db = nullptr;  // Db*
    std::unique_lock<std::mutex> lock;
};

Transaction::Transaction(Root root) : state_(std::make_unique<State>()) {
    {
        std::lock_guard g(g_txn_mu);
        if (g_txns && g_txns->count(std::this_thread::get_id())) {  // one at a time per thread
            status_ = kAccessDenied;
            return;
        }
    }
    Db* d = Acquire(root, state_->lock);
    if (!d) {
        status_ = kBadDb;
        return;
    }
    if (!Exec(d->db, "BEGIN IMMEDIATE;")) {
        status_ = Damaged(d->file, d->db);
        return;
    }
    state_->db = d;
    d->txn_owner.store(std::this_thread::get_id());
    {
        std::lock_guard g(g_txn_mu);
        if (!g_txns) g_txns = new OpenTransactionTable();
        (*g_txns)[std::this_thread::get_id()] = {home::HomeDir() + "/registry" + RootFile(root), d};
    }
    status_ = kOk;
}

Transaction::~Transaction() {
    if (!state_->db) return;
    Db* d = static_cast<Db*>(state_->db);
    Exec(d->db, "ROLLBACK;");
    EndOpenTransaction(d);
}

long Transaction::Commit() {
    if (!state_->db) return status_ == kOk ? kInvalidHandle : status_;
    Db* d = static_cast<Db*>(state_->db);
    state_->db = nullptr;
    const bool committed = Exec(d->db, "COMMIT;");
    if (!committed) Exec(d->db, "ROLLBACK;");
    status_ = committed ? kInvalidHandle : Damaged(d->file, d->db);  // ended either way
    EndOpenTransaction(d);
    state_->lock.unlock();  // later calls of this thread lock as usual
    return committed ? kOk : status_;
}
long DeleteTree(Root root, std::string_view path) { return RemoveKeys(root, path, true); }

void CloseAll() {
    std::lock_guard g(g_dbs_mu);
    if (!g_dbs) return;
    for (auto& [file, d] : *g_dbs) {
        std::lock_guard lock(d->mu);
        if (d->db && d->pid == ::getpid()) sqlite3_close(d->db);
        d->db = nullptr;
    }
    delete g_dbs;  // made by Dbs(); a later call makes it again
    g_dbs = nullptr;
}

namespace {

// The databases are closed when this module's static objects go: when a
// library that holds it is unloaded, and at exit. A static destructor of
// another module that uses the registry afterwards simply opens it again.
struct CloseAtUnload {
    ~CloseAtUnload() { CloseAll(); }
} g_close_at_unload;

}  // namespace

}  // namespace kiso::reg

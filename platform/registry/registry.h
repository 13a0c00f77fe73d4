// Stands in for the Windows registry: three roots (local machine, current
// user, classes root), keys named by paths with "\" (case-insensitive, case kept as
// created), and DWORD, string and binary values. Each root is an SQLite
// database under the runtime home ($KISO_HOME/registry), shared safely by
// several processes at once. Results are Win32 error numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiso::reg {

// Win32 error numbers the registry answers with.
inline constexpr long kOk = 0;                  // ERROR_SUCCESS
inline constexpr long kFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr long kAccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr long kInvalidHandle = 6;       // ERROR_INVALID_HANDLE
inline constexpr long kInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
inline constexpr long kMoreData = 234;          // ERROR_MORE_DATA
inline constexpr long kNoMoreItems = 259;       // ERROR_NO_MORE_ITEMS
inline constexpr long kDatatypeMismatch = 1629; // ERROR_DATATYPE_MISMATCH
inline constexpr long kBadDb = 1009;            // ERROR_BADDB
inline constexpr long kKeyDeleted = 1018;       // ERROR_KEY_DELETED

enum class Root { LocalMachine, CurrentUser, ClassesRoot };

// Value types keep the Windows numbers.
enum class ValueType : uint32_t { String = 1, Binary = 3, Dword = 4 };

// An open key. Cheap to copy; it names the key by path, so a key deleted by
// someone else answers kKeyDeleted instead of acting on stale state.
class Key {
public:
    Key() = default;

    // Opens an existing key below the root; kFileNotFound when missing.
    static long Open(Root root, std::string_view path, Key& out);
    // Opens the key, creating it and every missing parent.
    static long Create(Root root, std::string_view path, Key& out);
    // The same, telling whether the key itself was made by this call (true)
    // or was there already (false).
    static long Create(Root root, std::string_view path, Key& out, bool& created);

    long OpenSub(std::string_view sub, Key& out) const;
    long CreateSub(std::string_view sub, Key& out) const;

    bool valid() const { return valid_; }
    Root root() const { return root_; }
    const std::string& path() const { return path_; }

    long SetDword(std::string_view name, uint32_t value) const;
    long SetString(std::string_view name, std::string_view value) const;
    long SetBinary(std::string_view name, std::span<const uint8_t> value) const;

    // Typed reads; kDatatypeMismatch when the stored value has another type.
    long QueryDword(std::string_view name, uint32_t& value) const;
    long QueryString(std::string_view name, std::string& value) const;
    long QueryBinary(std::string_view name, std::vector<uint8_t>& value) const;
    // Untyped read: the type and the raw bytes (strings without terminator).
    long QueryValue(std::string_view name, ValueType& type, std::vector<uint8_t>& data) const;

    long DeleteValue(std::string_view name) const;

    // Enumeration in creation order; kNoMoreItems past the end.
    long EnumKey(uint32_t index, std::string& name) const;
    long EnumValue(uint32_t index, std::string& name, ValueType& type) const;

private:
    Key(Root root, std::string path) : root_(root), path_(std::move(path)), valid_(true) {}

    Root root_ = Root::LocalMachine;
    std::string path_;   // normalised, case as created
    bool valid_ = false;
};

// Deletes a key that has no sub-keys (kAccessDenied when it has some).
long DeleteKey(Root root, std::string_view path);
// Deletes a key with everything below it.
long DeleteTree(Root root, std::string_view path);

// Groups the writes to one root into one transaction: every operation on
// that root made by this thread while the object lives joins it. Nobody
// sees them before Commit; without Commit (the object goes) every one of
// them is dropped. A write that fails inside leaves nothing of itself and
// the transaction open, so the caller decides. Other threads and processes
// writing the root wait meanwhile; a thread holds one at a time.
class Transaction {
public:
    explicit Transaction(Root root);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // kOk when the transaction is open; else why it could not begin
    // (kAccessDenied: this thread holds one already).
    long status() const { return status_; }
    // Makes the writes visible together; kOk, or the failure (then
    // nothing of them stays). The transaction is over either way.
    long Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
    long status_ = kBadDb;
};

// Closes every database this module opened; the next call opens again.
// Runs by itself when the module's static objects are destroyed (a library
// holding it is unloaded, or the process exits); nothing else may use the
// registry while it runs.
void CloseAll();

}  // namespace kiso::reg

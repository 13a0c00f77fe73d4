// What an in-process server library serves: its class objects
// (IClassFactory), the counts of its live objects and server locks that say
// whether it may be unloaded, and, over its table of classes, the work of
// its four standard entries (the class object of a class, "can unload
// now", registration and its removal under HKEY_CLASSES_ROOT\CLSID).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "platform/com/factory.h"
#include "platform/com/unknown.h"

namespace kiso::com {

inline constexpr Guid IID_IClassFactory = MakeGuid("00000001-0000-0000-C000-000000000046");

inline constexpr HRESULT CLASS_E_NOAGGREGATION = Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Code(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = Code(0x80040201u);

class IClassFactory : public IUnknown {
public:
    static constexpr Guid kIid = IID_IClassFactory;
    // A new object of the class with the asked interface; no outer object
    // is supported here (CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    // Keeps the server loaded while locked (counted).
    virtual HRESULT LockServer(bool lock) = 0;
};

// The live objects (class objects included) and server locks of one server
// library; it may be unloaded when both are 0.
class ServerCounts {
public:
    void AddObject() { objects_.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseObject() { objects_.fetch_sub(1, std::memory_order_acq_rel); }
    void Lock(bool lock) {
        if (lock) locks_.fetch_add(1, std::memory_order_relaxed);
        else locks_.fetch_sub(1, std::memory_order_acq_rel);
    }
    int32_t objects() const { return objects_.load(std::memory_order_acquire); }
    int32_t locks() const { return locks_.load(std::memory_order_acquire); }
    // S_OK when nothing is alive or locked, else S_FALSE.
    HRESULT CanUnloadNow() const { return objects() == 0 && locks() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<int32_t> objects_{0};
    std::atomic<int32_t> locks_{0};
};

// One entry of a server's class table.
struct ServerClass {
    const char* name;            // the class's name, the default value of its key
    Guid clsid;
    KisoCreateFn create;
    const char* threading_model;  // "Both", "Apartment" ...
};

// The class object of one class of the table.
class ClassFactory final : public IClassFactory {
public:
    ClassFactory(KisoCreateFn create, ServerCounts& counts) : create_(create), counts_(counts) {
        counts_.AddObject();
    }
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (Offer<IClassFactory>(iid, this, out) || Offer<IUnknown>(iid, this, out)) return S_OK;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        const uint32_t left = refs_.Drop();
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(&iid, out);
    }
    HRESULT LockServer(bool lock) override {
        counts_.Lock(lock);
        return S_OK;
    }

private:
    ~ClassFactory() { counts_.ReleaseObject(); }

    RefCount refs_;
    KisoCreateFn create_;
    ServerCounts& counts_;
};

// The class object of `clsid` with the asked interface:
// CLASS_E_CLASSNOTAVAILABLE for a class the table lacks.
HRESULT GetServerClassObject(std::span<const ServerClass> table, ServerCounts& counts, const Guid& clsid,
                             const Guid& iid, void** out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(const Guid& g);

// Writes every class of the table as an in-process server of `path`:
// CLSID\{...} (its name) and CLSID\{...}\InprocServer32 (the path and
// "ThreadingModel"). S_OK, or SELFREG_E_CLASS when a write fails.
HRESULT RegisterServerClasses(std::span<const ServerClass> table, const std::string& path);
// Removes the classes' keys with everything below them; a key that is not
// there is no failure. S_OK, or SELFREG_E_CLASS.
HRESULT UnregisterServerClasses(std::span<const ServerClass> table);

}  // namespace kiso::com

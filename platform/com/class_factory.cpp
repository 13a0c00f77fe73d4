/*
 * Answers requests for class objects from a server's class table and writes or removes that
 * table's registry keys. A lookup wraps the matching entry's creator in a new ClassFactory, which
 * counts itself in the server's ServerCounts for as long as it lives. Registration and removal
 * build the same key path from the class identifier, so one undoes the other.
 */
#include "platform/com/class_factory.h"

#include <cstdio>

#include "platform/registry/registry.h"

namespace kiso::com {

HRESULT GetServerClassObject(std::span<const ServerClass> table, ServerCounts& counts, const Guid& clsid,
                             const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const ServerClass& c : table) {
        if (c.clsid != clsid) continue;
        ComPtr<ClassFactory> factory = MakeObject<ClassFactory>(c.create, counts);
        // The caller's reference comes from QueryInterface; the local one goes on return, so a
        // refused interface destroys the factory and lowers the object count again.
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

std::string GuidText(const Guid& g) {
    const uint8_t* b = g.bytes;
    char text[40];
    // The first three groups are stored little-endian, so bytes 01 00 00 00 print as 00000001. The
    // text takes 38 characters and a terminator, which fits the 40.
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

namespace {

std::string ClassKeyPath(const Guid& clsid) { return "CLSID\\" + GuidText(clsid); }

}  // namespace

HRESULT RegisterServerClasses(std::span<const ServerClass> table, const std::string& path) {
    for (const ServerClass& c : table) {
        reg::Key key, server;
        // The chain stops at the first failed write, and keys already written stay.
        if (reg::Key::Create(reg::Root::ClassesRoot, ClassKeyPath(c.clsid), key) != reg::kOk ||
            key.SetString("", c.name) != reg::kOk || key.CreateSub("InprocServer32", server) != reg::kOk ||
            server.SetString("", path) != reg::kOk ||
            server.SetString("ThreadingModel", c.threading_model) != reg::kOk)
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT UnregisterServerClasses(std::span<const ServerClass> table) {
    HRESULT result = S_OK;
    for (const ServerClass& c : table) {
        const long r = reg::DeleteTree(reg::Root::ClassesRoot, ClassKeyPath(c.clsid));
        // A failure is remembered but the loop goes on, so the remaining classes are still
        // removed.
        if (r != reg::kOk && r != reg::kFileNotFound) result = SELFREG_E_CLASS;
    }
    return result;
}

}  // namespace kiso::com

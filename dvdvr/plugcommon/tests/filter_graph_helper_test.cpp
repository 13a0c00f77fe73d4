/*
 * Exercises the graph helper on real graphs filled with small test filters, from adding and
 * finding filters through connecting them to tearing the chain down. Registered puts devices and
 * named filters into the registration tables for the length of a test, and Chain supplies a graph
 * with three unconnected filters. The tests compare exact result codes, since S_FALSE carries a
 * meaning of its own, and then look into the graph itself to see whether the filter or connection
 * is there. Table rows each get a fresh graph, so no row depends on an earlier one.
 */
#include "dvdvr/plugcommon/filter_graph_helper.h"

#include <gtest/gtest.h>

#include "platform/com/factory.h"
#include "platform/media/kiso_media.h"
#include "platform/media/tests/test_filters.h"

namespace kiso::vr {
namespace {

using namespace com;
using namespace media;
using namespace media::testing;

// The least that makes the abstract helper usable: building gives an empty graph, and the tests
// add the filters themselves.
class TestHelper final : public FilterGraphHelper {
public:
    HRESULT BuildGraph() override { return CreateGraph(); }
    HRESULT DestroyGraph() override {
        ReleaseGraph();
        return S_OK;
    }
};

// A null filter gives the default Guid, which the failing table rows expect as Guid{}.
Guid ClassOf(IBaseFilter* f) {
    Guid g;
    if (f) f->GetClassID(&g);
    return g;
}

// The lookup's result is dropped because a miss leaves the pointer null, which is what callers
// test.
ComPtr<IBaseFilter> Named(IGraphBuilder* graph, const std::string& name) {
    ComPtr<IBaseFilter> f;
    graph->FindFilterByName(name, f.put());
    return f;
}

constexpr Guid kCategory = MakeGuid("5A000000-0000-0000-0000-0000000000C1");
// Nothing is registered under this one, so even a request for the first device has to fail.
constexpr Guid kEmptyCategory = MakeGuid("5A000000-0000-0000-0000-0000000000C2");
// Two devices whose names agree in their first 30 characters.
const std::string kDeviceA = "KISO Capture Board Model 2000 Video Input A";
// The names differ only in their 43rd character, well past the 30 that are compared, so asking for
// B cannot be told from asking for A.
const std::string kDeviceB = "KISO Capture Board Model 2000 Video Input B";
// Each template number gives a class of its own, so the class identifier of an added filter tells
// which registration it came from.
constexpr Guid kClassA = CopyTransform<11>::kClsid;
constexpr Guid kClassB = CopyTransform<12>::kClsid;
constexpr Guid kClassC = CopyTransform<13>::kClsid;
constexpr Guid kClassD = CopyTransform<14>::kClsid;
const std::string kDeviceD = "Other Vendor Tuner";

// Registers the test's devices and named filters for one test.
class Registered {
public:
    Registered() {
        KisoCom_RegisterClass(&kClassA, CreateOf<CopyTransform<11>>);
        KisoCom_RegisterClass(&kClassB, CreateOf<CopyTransform<12>>);
        KisoCom_RegisterClass(&kClassC, CreateOf<CopyTransform<13>>);
        KisoCom_RegisterClass(&kClassD, CreateOf<CopyTransform<14>>);
        // The order counts: this device is registered first and is the one expected when no name
        // is given or when A and B both match.
        const KisoRegFilter a{kClassA, kDeviceA.c_str(), "a", KISO_MERIT_NORMAL, 0, nullptr};
        const KisoRegFilter b{kClassB, kDeviceB.c_str(), "b", KISO_MERIT_NORMAL, 0, nullptr};
        const KisoRegFilter d{kClassD, kDeviceD.c_str(), "d", KISO_MERIT_NORMAL, 0, nullptr};
        KisoMedia_RegisterFilter(&kCategory, &a);
        KisoMedia_RegisterFilter(&kCategory, &b);
        KisoMedia_RegisterFilter(&kCategory, &d);
        // Two entries share one name but differ in class, with merits one below the limit of
        // 0x200000 and exactly on it. The class of the filter added then shows which entry was
        // taken.
        const KisoRegFilter low{kClassA, "kiso helper filter", nullptr, 0x1FFFFF, 0, nullptr};
        const KisoRegFilter enough{kClassC, "kiso helper filter", nullptr, 0x200000, 0, nullptr};
        KisoMedia_RegisterFilter(nullptr, &low);
        KisoMedia_RegisterFilter(nullptr, &enough);
    }
    // Undoes both kinds of registration for each class, so later tests don't find these devices.
    // Not every class was registered in both places, and the results are not looked at.
    ~Registered() {
        for (const Guid* c : {&kClassA, &kClassB, &kClassC, &kClassD}) {
            KisoMedia_UnregisterFilter(&kCategory, c);
            KisoMedia_UnregisterFilter(nullptr, c);
        }
        KisoCom_UnregisterClass(&kClassA, CreateOf<CopyTransform<11>>);
        KisoCom_UnregisterClass(&kClassB, CreateOf<CopyTransform<12>>);
        KisoCom_UnregisterClass(&kClassC, CreateOf<CopyTransform<13>>);
        KisoCom_UnregisterClass(&kClassD, CreateOf<CopyTransform<14>>);
    }
};

TEST(FilterGraphHelper, AddsDevicesOfACategoryByTheirFirstThirtyCharacters) {
    Registered registered;
    struct Case {
        const char* what;
        Guid category;
        std::string friendly;  // "-" for none
        HRESULT result;
        Guid clsid;  // of the filter added
    };
    // Asking for B yields A's class because the first match wins. "Model 3000" differs from the
    // registered names in the 26th character, inside the compared 30, and so matches nothing.
    const Case cases[] = {
        {"exact name", kCategory, kDeviceD, S_OK, kClassD},
        {"first of two agreeing in 30", kCategory, kDeviceB, S_OK, kClassA},
        {"differs after 30", kCategory, kDeviceB.substr(0, 30) + " something else", S_OK, kClassA},
        {"no name: first device", kCategory, "-", S_OK, kClassA},
        {"unknown name", kCategory, "Another Board", E_FAIL, Guid{}},
        {"differs within 30", kCategory, "KISO Capture Board Model 3000 Video Input A", E_FAIL, Guid{}},
        {"empty category", kEmptyCategory, "-", E_FAIL, Guid{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHelper g;
        ASSERT_EQ(S_OK, g.BuildGraph());
        ComPtr<IBaseFilter> slot;
        const char* friendly = c.friendly == "-" ? nullptr : c.friendly.c_str();
        EXPECT_EQ(c.result, g.AddFilterFromCategory(c.category, friendly, "capture", &slot));
        EXPECT_EQ(c.clsid, ClassOf(slot.get()));
        // Checked on failing rows too: there the name must not be found in the graph, so a failed
        // add leaves nothing behind.
        EXPECT_EQ(c.clsid, ClassOf(Named(g.graph(), "capture").get()));
        if (slot) {
            // Asked again under the same name: the one in the graph.
            ComPtr<IBaseFilter> again, other = MakeObject<CopyTransform<0>>();
            // The name in the graph is looked up before any device. In the first row "capture" is
            // the kDeviceD filter, and asking for kDeviceA under that name still returns it.
            EXPECT_EQ(S_OK, g.AddFilterFromCategory(kCategory, kDeviceA.c_str(), "capture", &again));
            EXPECT_EQ(slot, again);
            // The slot already holds a different filter, so the answer is S_FALSE, and the count
            // below shows that this filter was not added either.
            EXPECT_EQ(S_FALSE, g.AddFilterFromCategory(kCategory, kDeviceA.c_str(), "capture", &other));
            EXPECT_EQ(1, g.graph()->FilterCount());
        }
    }
}

TEST(FilterGraphHelper, AddsFiltersByClassAndByRegisteredName) {
    Registered registered;
    TestHelper g;
    EXPECT_EQ(E_FAIL, g.AddFilterByRegisteredName("kiso helper filter", nullptr));  // no graph yet
    ASSERT_EQ(S_OK, g.BuildGraph());

    // Only the entry of merit 0x200000 or more qualifies.
    ComPtr<IBaseFilter> named;
    EXPECT_EQ(S_OK, g.AddFilterByRegisteredName("kiso helper filter", &named));
    EXPECT_EQ(kClassC, ClassOf(named.get()));
    EXPECT_EQ(named, Named(g.graph(), "kiso helper filter"));
    // One request differs in case and the other is only a prefix, so neither matches. S_FALSE sets
    // "not registered" apart from the E_FAIL given without a graph.
    EXPECT_EQ(S_FALSE, g.AddFilterByRegisteredName("KISO helper filter", nullptr));  // exact names only
    EXPECT_EQ(S_FALSE, g.AddFilterByRegisteredName("kiso helper", nullptr));
    // A name already in the graph: found, not added.
    ComPtr<IBaseFilter> empty, other = MakeObject<CopyTransform<0>>();
    EXPECT_EQ(S_OK, g.AddFilterByRegisteredName("kiso helper filter", &empty));
    EXPECT_EQ(named, empty);
    EXPECT_EQ(S_FALSE, g.AddFilterByRegisteredName("kiso helper filter", &other));
    // The graph's filter of this name is of class C, yet asking for class A creates nothing: the
    // name decides. With no slot to compare, the next call gives plain S_OK.
    EXPECT_EQ(S_FALSE, g.AddFilterByClass(kClassA, "kiso helper filter", &other));
    EXPECT_EQ(S_OK, g.AddFilterByClass(kClassA, "kiso helper filter", nullptr));
    EXPECT_EQ(1, g.graph()->FilterCount());
    // A filter in the slot is the one added.
    EXPECT_EQ(S_OK, g.AddFilterByRegisteredName("unregistered name", &other));
    EXPECT_EQ(other, Named(g.graph(), "unregistered name"));
    ComPtr<IBaseFilter> made;
    EXPECT_EQ(S_OK, g.AddFilterByClass(kClassB, "by class", &made));
    EXPECT_EQ(kClassB, ClassOf(made.get()));
    // The registered filter, the one handed in through the slot, and the one made by class.
    EXPECT_EQ(3, g.graph()->FilterCount());

    ComPtr<IBaseFilter> found;
    EXPECT_TRUE(Failed(g.FindFilterByName("nothing of that name", &found)));
    EXPECT_FALSE(found);
    g.DestroyGraph();
}

// source -> transform -> renderer, added but not connected.
struct Chain {
    // Declared first and so destroyed last, after the filter pointers below have been released.
    TestHelper g;
    ComPtr<TestSource> source = MakeObject<TestSource>(3);
    ComPtr<CopyTransform<0>> transform = MakeObject<CopyTransform<0>>();
    ComPtr<TestRenderer> renderer = MakeObject<TestRenderer>(kSubB);
    Chain() {
        EXPECT_EQ(S_OK, g.BuildGraph());
        g.graph()->AddFilter(source.get(), "source");
        g.graph()->AddFilter(transform.get(), "transform");
        g.graph()->AddFilter(renderer.get(), "renderer");
    }
    // The source has no input, so the teardown removes it along with whatever is connected behind
    // it. Filters a test never connected are left for DestroyGraph. The order matters, as the
    // removal needs the graph.
    ~Chain() {
        g.RemoveDownstream(source.get());
        g.DestroyGraph();
    }
    // Looks at the pin found for that direction, whatever its type, and asks for both S_OK and a
    // peer.
    bool Connected(IBaseFilter* f, PinDirection dir) {
        ComPtr<IPin> pin = FilterGraphHelper::FindPin(f, dir, GUID_NULL, GUID_NULL), peer;
        return pin && pin->ConnectedTo(peer.put()) == S_OK && peer;
    }
};

TEST(FilterGraphHelper, ConnectsPinsByNameAndRefusesAMissingPin) {
    struct Case {
        const char* what;
        bool with_source;
        const char* out_name;
        const char* in_name;
        Guid major, sub;
        HRESULT result;
    };
    // The codes separate the causes: E_FAIL for a missing filter, VFW_E_NOT_FOUND for a missing
    // pin, S_FALSE for a type mismatch. A pin name counts only in its own direction, so "In" is
    // not found among the source's outputs.
    const Case cases[] = {
        {"no filter", false, "Out", "In", GUID_NULL, GUID_NULL, E_FAIL},
        {"no such output", true, "Output", "In", GUID_NULL, GUID_NULL, VFW_E_NOT_FOUND},
        {"no such input", true, "Out", "Input", GUID_NULL, GUID_NULL, VFW_E_NOT_FOUND},
        {"input named as output", true, "In", "In", GUID_NULL, GUID_NULL, VFW_E_NOT_FOUND},
        {"no type of the output matches", true, "Out", "In", MEDIATYPE_Audio, GUID_NULL, S_FALSE},
        {"subtype does not match", true, "Out", "In", MEDIATYPE_Video, kSubB, S_FALSE},
        {"unrestricted", true, "Out", "In", GUID_NULL, GUID_NULL, S_OK},
        {"major type only", true, "Out", "In", MEDIATYPE_Video, GUID_NULL, S_OK},
        {"major and subtype", true, "Out", "In", MEDIATYPE_Video, kSubA, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain;
        IBaseFilter* up = c.with_source ? static_cast<IBaseFilter*>(chain.source.get()) : nullptr;
        EXPECT_EQ(c.result, chain.g.ConnectByPinNames(up, c.out_name, chain.transform.get(), c.in_name, c.major, c.sub));
        // S_FALSE is a success code in COM, so the connection itself is checked as well: it must
        // exist for S_OK and for no other result.
        EXPECT_EQ(c.result == S_OK, chain.Connected(chain.transform.get(), PinDirection::Input));
    }
}

TEST(FilterGraphHelper, ConnectsFiltersAndPinsAndTearsDown) {
    Chain c;
    // Nothing of the type to connect: S_OK and nothing connected.
    EXPECT_EQ(S_OK, c.g.ConnectFilters(c.source.get(), c.transform.get(), MEDIATYPE_Audio, GUID_NULL));
    EXPECT_FALSE(c.Connected(c.source.get(), PinDirection::Output));
    EXPECT_EQ(E_FAIL, c.g.ConnectFilters(nullptr, c.transform.get(), GUID_NULL, GUID_NULL));
    ASSERT_EQ(S_OK, c.g.ConnectFilters(c.source.get(), c.transform.get(), MEDIATYPE_Video, kSubA));
    // FindPin also returns connected pins, which is needed here because the source's output is
    // already in use. FindUnconnectedPin below finds none for the same reason.
    ComPtr<IPin> out = FilterGraphHelper::FindPin(c.source.get(), PinDirection::Output, GUID_NULL, GUID_NULL);
    ComPtr<IPin> in = FilterGraphHelper::FindPinByName(c.transform.get(), "In", PinDirection::Input);
    EXPECT_EQ(S_OK, c.g.ConnectPins(out.get(), in.get(), nullptr));  // already so
    EXPECT_FALSE(FilterGraphHelper::FindUnconnectedPin(c.source.get(), PinDirection::Output, GUID_NULL, GUID_NULL));
    EXPECT_EQ(E_FAIL, c.g.ConnectPinToFilter(nullptr, c.renderer.get(), GUID_NULL, GUID_NULL));
    EXPECT_EQ(E_FAIL, c.g.ConnectToFirstFreeInput(out.get(), c.source.get()));  // no input there

    ComPtr<IPin> t_out = FilterGraphHelper::FindPinByName(c.transform.get(), "Out", PinDirection::Output);
    EXPECT_EQ(S_OK, c.g.ConnectToFirstFreeInput(t_out.get(), c.renderer.get()));
    EXPECT_TRUE(c.Connected(c.renderer.get(), PinDirection::Input));

    // Everything behind the source's output goes; the source stays.
    EXPECT_EQ(S_OK, c.g.DisconnectAndRemoveDownstream(out.get()));
    // Neither filter was named in the call; both were reached by following the connections from
    // the source's output.
    EXPECT_FALSE(Named(c.g.graph(), "transform"));
    EXPECT_FALSE(Named(c.g.graph(), "renderer"));
    EXPECT_TRUE(Named(c.g.graph(), "source"));
}

TEST(FilterGraphHelper, StateOperationsNeedAGraph) {
    TestHelper g;
    EXPECT_EQ(E_FAIL, g.Run());
    EXPECT_EQ(E_FAIL, g.Stop());
    EXPECT_EQ(E_FAIL, g.Pause());
    // The state and the error share one return value. E_FAIL is negative as an int32_t, so it
    // can't be mistaken for the states 0 to 2.
    EXPECT_EQ(E_FAIL, g.GetState());
    EXPECT_FALSE(g.IsRunning());
    ASSERT_EQ(S_OK, g.BuildGraph());
    EXPECT_EQ(0, g.GetState());
    EXPECT_EQ(S_OK, g.Pause());  // an empty graph pauses and stops
    EXPECT_EQ(1, g.GetState());
    EXPECT_EQ(S_OK, g.Stop());
    EXPECT_EQ(0, g.GetState());
}

}  // namespace
}  // namespace kiso::vr

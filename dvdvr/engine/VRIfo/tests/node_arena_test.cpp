#include "dvdvr/engine/VRIfo/node_arena.h"

#include <gtest/gtest.h>

#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/largest_disc.h"

namespace vr::ifo {
namespace {

TEST(NodeArena, ReleasedBlocksServeTheSameSizeOnly) {
    NodeArena arena;
    void* a = arena.Allocate(40);
    void* b = arena.Allocate(40);
    void* big = arena.Allocate(1000);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    arena.Release(a);
    void* other = arena.Allocate(1000);
    EXPECT_NE(other, a);
    EXPECT_EQ(arena.Allocate(33), a);  // rounded to the same block size
    arena.Release(big);
    EXPECT_EQ(arena.Allocate(1000), big);
    // Larger than a chunk: a chunk of its own, the arena goes on after it.
    auto* huge = static_cast<std::byte*>(arena.Allocate(size_t{1} << 20));
    huge[(size_t{1} << 20) - 1] = std::byte{1};
    EXPECT_NE(arena.Allocate(40), nullptr);
}

TEST(NodeArena, ChunksPassThroughTheStockToTheNextArena) {
    auto stock = std::make_shared<NodeArenaStock>();
    void* first = nullptr;
    {
        NodeArena arena(stock);
        first = arena.Allocate(64);
    }
    NodeArena next(stock);
    EXPECT_EQ(next.Allocate(64), first);
    NodeArena fresh(stock);  // the stock is empty now
    EXPECT_NE(fresh.Allocate(64), first);
}

// Elements of a manager's tree live in the tree's arena and go with it; a
// copy into a tree without one (a lone array) is made on the heap.
TEST(NodeArena, TreesRebuiltOverAndOverKeepTheirElements) {
    CIfoManager m;
    CNdRtrCI_Array lone;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(m.CreateEmptyIfo(3, nullptr, 0), kOk);
        auto& cells = m.root->ORG_PGCI.CI_Array;
        ASSERT_EQ(cells.SetNumofElements(50), 50);
        for (int i = 0; i < 50; ++i) cells[i].M_CI.M_C_GI.M_VOBI_SRPN.SetValue(uint16_t(i + round));
        ASSERT_EQ(cells.SetNumofElements(10), 10);
        ASSERT_EQ(cells.SetNumofElements(20), 20);
        EXPECT_EQ(cells[9].M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), 9 + round);
        EXPECT_EQ(cells[19].GetName(), "CI[19]");
        EXPECT_EQ(cells[19].GetParent(), &cells);
        lone.Assign(cells);
    }
    m.FreeTree();
    ASSERT_EQ(lone.GetCount(), 20);
    EXPECT_EQ(lone[9].M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), 11);
}

// When a tree ends, its elements that hold nothing outside the arena go with
// the chunks unvisited; those holding a value text are destroyed (the leak
// checker sees either going wrong). Fields grown in the arena keep their
// bytes, and every load of the same image builds the same tree.
TEST(NodeArena, TreesEndWithTheirArenaWhateverTheirElementsHold) {
    CIfoManager m;
    VrDiscHandle disc{};
    testing::BuildLargestDisc(m);
    m.discHandle = &disc;
    auto save = [&] {
        std::vector<uint8_t> out(kIfoImageMax);
        int32_t size = 0;
        m.dirty = 1;
        EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
        out.resize(size_t(size));
        return out;
    };
    const std::vector<uint8_t> first = save();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(m.LoadIfo(&disc, first.data(), int32_t(first.size()), kOk, 0), kOk);
        auto& cells = m.root->ORG_PGCI.CI_Array;
        EXPECT_FALSE(cells[5].HeapInside());
        EXPECT_EQ(cells[3].M_CI.M_C_GI.C_V_E_PTM.PTM_base.GetValueText(), "2702700 (0x00293D6C)");
        EXPECT_EQ(cells[0].M_CI.M_C_EPI_Array[0].PRM_TXTI().TXTI_ASCII.GetValueText(), "marker");
        EXPECT_TRUE(cells[3].HeapInside());
        EXPECT_TRUE(cells[0].HeapInside());
        auto& text = m.root->TXTDT_MG.IT_TXT_Array[1];
        ASSERT_EQ(text.SetSize(1000), 1000);
        ASSERT_EQ(text.SetSize(202), 202);
        EXPECT_EQ(text.GetData()[201], 'b');
        EXPECT_EQ(save(), first);
    }
}

}  // namespace
}  // namespace vr::ifo

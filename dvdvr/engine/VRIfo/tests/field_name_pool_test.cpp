/*
 * Checks a pool that keeps one shared string for each distinct text, so that equal names can be
 * compared by address. Most checks therefore compare the addresses of returned references and the
 * number of entries. Texts arrive as strings, as C texts at changing addresses and as a base name
 * with an index, and must all meet in the same entries. The last tests pin down the hash and the
 * trace written when two texts share a bucket.
 */
#include "dvdvr/engine/VRIfo/field_name_pool.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/testing/temp_home.h"

namespace vr::ifo {
namespace {

TEST(FieldNamePool, InternsEachTextOnce) {
    FieldNamePool pool;
    const std::string& a = pool.Intern("VMGI_MAT");
    // Builds an equal text in a separate string, so a match must come from the characters.
    const std::string& b = pool.Intern(std::string("VMGI_") + "MAT");
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(pool.GetCount(), 1);
    EXPECT_NE(&pool.Intern("PGI"), &a);
    EXPECT_EQ(pool.GetCount(), 2);
    pool.RemoveAll();
    EXPECT_EQ(pool.GetCount(), 0);
}

// Texts are looked up by address first: a buffer that held another text
// before, or the same text at another address, still gets its own text.
TEST(FieldNamePool, TextsAtReusedOrOtherAddressesGetTheirOwnEntry) {
    FieldNamePool pool;
    char buffer[16] = "PGI";
    const std::string& pgi = pool.InternCText(buffer);
    // Five bytes, because the terminating zero has to replace the old one.
    std::memcpy(buffer, "PGIX", 5);
    const std::string& longer = pool.InternCText(buffer);
    EXPECT_EQ(longer, "PGIX");
    std::memcpy(buffer, "CI", 3);
    EXPECT_EQ(pool.InternCText(buffer), "CI");
    const std::string copy = "PGI";
    EXPECT_EQ(&pool.InternCText(copy.c_str()), &pgi);
    EXPECT_EQ(&pool.Intern("PGIX"), &longer);

    const std::string& element = pool.InternIndexed(pgi, 12);
    EXPECT_EQ(element, "PGI[12]");
    EXPECT_EQ(&pool.InternIndexed(pgi, 12), &element);
    EXPECT_EQ(pool.InternIndexed(longer, 12), "PGIX[12]");
    // An indexed name is an ordinary entry too, so the written-out text finds the same string.
    EXPECT_EQ(&pool.Intern("PGI[12]"), &element);
    // The five are PGI, PGIX, CI, PGI[12] and PGIX[12]; the repeated lookups added none.
    EXPECT_EQ(pool.GetCount(), 5);
    // Indexes beyond the per-base table still pool their text.
    const std::string& far = pool.InternIndexed(pgi, 70000);
    EXPECT_EQ(far, "PGI[70000]");
    EXPECT_EQ(&pool.InternIndexed(pgi, 70000), &far);
    // Emptying the pool forgets the indexed names too.
    pool.RemoveAll();
    EXPECT_EQ(pool.GetCount(), 0);
    const std::string base = "PGI";
    EXPECT_EQ(pool.InternIndexed(pool.Intern(base), 12), "PGI[12]");
    // The base and its indexed name. A remembered index entry from before RemoveAll would have
    // left only one.
    EXPECT_EQ(pool.GetCount(), 2);
}

TEST(FieldNamePool, HashWeighsSignedBytesAndLength) {
    // 'A' is 65, and 65 x 13 plus the length 1 gives 846.
    EXPECT_EQ(FieldNamePool::BucketOf("A"), 846u);
    // Counted as 255, the byte would give 255 x 13 + 1 = 3316 instead.
    EXPECT_EQ(FieldNamePool::BucketOf("\xff"), 2292u);      // the byte counts as -1
    EXPECT_EQ(FieldNamePool::BucketOf("ABCDEFGHI"), 3772u);  // the ninth byte weighs 13 again
}

TEST(FieldNamePool, CollidingTextsAreKeptApartAndTraced) {
    const uint32_t bucket = FieldNamePool::BucketOf("RTR_VMGI");
    std::string other;
    // Tries X0, X1 and so on until one falls into the same bucket, which avoids a fixed colliding
    // text that a change of the hash would spoil.
    for (int i = 0; other.empty(); ++i) {
        std::string t = "X" + std::to_string(i);
        if (FieldNamePool::BucketOf(t) == bucket) other = t;
    }
    kiso::testing::TempHome home;
    const std::string file = home.path() + "/dbg.txt";
    ::setenv("KISO_DBGLOG", file.c_str(), 1);
    // The pool is created and filled while the trace variable is set, and the file is read only
    // afterwards.
    FieldNamePool pool;
    const std::string& first = pool.Intern("RTR_VMGI");
    const std::string& second = pool.Intern(other);
    ::unsetenv("KISO_DBGLOG");

    EXPECT_NE(&first, &second);
    // Both texts are looked up again, so each must be found whichever comes first in the shared
    // bucket.
    EXPECT_EQ(&pool.Intern(other), &second);
    EXPECT_EQ(&pool.Intern("RTR_VMGI"), &first);
    EXPECT_EQ(pool.GetCount(), 2);

    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    // Only this part of the trace is compared; it names the added text and the bucket number.
    const std::string expected = "[00010000] append(" + other + ") / 1([" + std::to_string(bucket) + "])";
    EXPECT_NE(ss.str().find(expected), std::string::npos) << ss.str();
}

}  // namespace
}  // namespace vr::ifo

#include "dvdvr/engine/VRIfo/field_name_pool.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/testing/temp_home.h"

namespace vr::ifo {
namespace {

TEST(FieldNamePool, InternsEachTextOnce) {
    FieldNamePool pool;
    const std::string& a = pool.Intern("VMGI_MAT");
    const std::string& b = pool.Intern(std::string("VMGI_") + "MAT");
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(pool.GetCount(), 1);
    EXPECT_NE(&pool.Intern("PGI"), &a);
    EXPECT_EQ(pool.GetCount(), 2);
    pool.RemoveAll();
    EXPECT_EQ(pool.GetCount(), 0);
}

TEST(FieldNamePool, HashWeighsSignedBytesAndLength) {
    EXPECT_EQ(FieldNamePool::BucketOf("A"), 846u);
    EXPECT_EQ(FieldNamePool::BucketOf("\xff"), 2292u);      // the byte counts as -1
    EXPECT_EQ(FieldNamePool::BucketOf("ABCDEFGHI"), 3772u);  // the ninth byte weighs 13 again
}

TEST(FieldNamePool, CollidingTextsAreKeptApartAndTraced) {
    const uint32_t bucket = FieldNamePool::BucketOf("RTR_VMGI");
    std::string other;
    for (int i = 0; other.empty(); ++i) {
        std::string t = "X" + std::to_string(i);
        if (FieldNamePool::BucketOf(t) == bucket) other = t;
    }
    kiso::testing::TempHome home;
    const std::string file = home.path() + "/dbg.txt";
    ::setenv("KISO_DBGLOG", file.c_str(), 1);
    FieldNamePool pool;
    const std::string& first = pool.Intern("RTR_VMGI");
    const std::string& second = pool.Intern(other);
    ::unsetenv("KISO_DBGLOG");

    EXPECT_NE(&first, &second);
    EXPECT_EQ(&pool.Intern(other), &second);
    EXPECT_EQ(&pool.Intern("RTR_VMGI"), &first);
    EXPECT_EQ(pool.GetCount(), 2);

    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string expected = "[00010000] append(" + other + ") / 1([" + std::to_string(bucket) + "])";
    EXPECT_NE(ss.str().find(expected), std::string::npos) << ss.str();
}

}  // namespace
}  // namespace vr::ifo

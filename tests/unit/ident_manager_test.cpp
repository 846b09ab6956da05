#include "classes/ident_manager.h"

#include <random>
#include <string>
#include <vector>

#include "ascii.h"
#include "symbol_tables_fixture.h"

using IdentManager = SymbolTables;

TEST_F(IdentManager, NamesMatchWithoutRegardToCase) {
    int rec = 0;
    TIdentManager t;
    t.addIdent(itLabel, "MyLabel", &rec);
    for (const char* q : {"mylabel", "MYLABEL", "MyLabel"}) {
        PIdent id = t.findIdent(q, t.F_CurrentScope);
        ASSERT_NE(id, nullptr) << q;
        EXPECT_EQ(id->name, "MyLabel");
        EXPECT_EQ(id->type_, itLabel);
        EXPECT_EQ(id->ptr, &rec);
    }
    // only ASCII letters fold: UTF-8 bytes stay as they are
    t.addIdent(itLabel, "\xC3\x84x", &rec);  // "Äx"
    EXPECT_NE(t.findIdent("\xC3\x84X", 0), nullptr);
    EXPECT_EQ(t.findIdent("\xC3\xA4x", 0), nullptr);  // "äx"
}

TEST_F(IdentManager, InnerScopeShadowsUntilItCloses) {
    int outer = 0, inner = 1;
    TIdentManager t;
    t.addIdent(itGlobalVar, "v", &outer);
    EXPECT_EQ(t.upScope(), 1u);
    t.addIdent(itLocalVar, "V", &inner);
    EXPECT_EQ(t.findIdent("v", t.F_CurrentScope)->ptr, &inner);
    EXPECT_EQ(t.findIdent("v", 0)->ptr, &outer);
    t.deleteScope(TIdentManager::CURRENT_SCOPE);
    EXPECT_EQ(t.F_CurrentScope, 0u);
    EXPECT_EQ(t.findIdent("v", t.F_CurrentScope)->ptr, &outer);
}

TEST_F(IdentManager, DeleteScopeRemovesOnlyTheInnermost) {
    TIdentManager t;
    t.addIdent(itLabel, "g", nullptr);
    t.upScope();
    t.addIdent(itLabel, "one", nullptr);
    t.upScope();
    t.addIdent(itLabel, "two", nullptr);
    t.deleteScope(TIdentManager::CURRENT_SCOPE);
    EXPECT_EQ(t.F_CurrentScope, 1u);
    EXPECT_EQ(t.findIdent("two", TIdentManager::CURRENT_SCOPE), nullptr);
    EXPECT_NE(t.findIdent("one", t.F_CurrentScope), nullptr);
    EXPECT_NE(t.findIdent("g", t.F_CurrentScope), nullptr);
    EXPECT_EQ(t.Count(), 2u);
}

// Leaving the global scope would wrap the counter and wipe every name.
TEST_F(IdentManager, LeavingTheGlobalScopeIsRefused) {
    TIdentManager t;
    t.addIdent(itLabel, "keep", nullptr);
    EXPECT_THROW(t.deleteScope(TIdentManager::CURRENT_SCOPE), EInternalError);
    EXPECT_EQ(t.F_CurrentScope, 0u);
    EXPECT_NE(t.findIdent("keep", 0), nullptr);
    t.upScope();
    t.deleteScope();
    EXPECT_THROW(t.deleteScope(), EInternalError);
    EXPECT_NE(t.findIdent("keep", 0), nullptr);
}

TEST_F(IdentManager, GetterOutOfRangeIsNil) {
    TIdentManager t;
    EXPECT_EQ(t.getIdent(0), nullptr);
    t.addIdent(itLabel, "x", nullptr);
    EXPECT_NE(t.getIdent(0), nullptr);
    EXPECT_EQ(t.getIdent(1), nullptr);
    EXPECT_EQ(t.getIdent(0xFFFFFFFFu), nullptr);
}

// The index against a scan of every declaration: scopes opened and closed,
// names declared again in any case, many names (the index grows, and its
// slots are freed and used again), lookups in the global and current scope.
TEST_F(IdentManager, IndexAgreesWithAScanOfTheDeclarations) {
    struct Ref {
        uint32_t scope;
        std::string name;
    };
    std::vector<Ref> ref;
    TIdentManager t;
    std::mt19937 rng(11);
    // Name k: letters of its own, in any case (names of one pattern, as
    // n1, n2..., would hash too evenly to share slots of the index).
    auto nameOf = [&](uint32_t k) {
        std::string n;
        for (uint64_t v = (k + 1) * 2654435761ull % 11881376; n.empty() || v; v /= 26)
            n += static_cast<char>((rng() % 2 ? 'A' : 'a') + v % 26);
        return n;
    };
    for (int step = 0; step < 6000; ++step) {
        const uint32_t op = rng() % 16;
        if (op < 10) {
            // A few names in the global scope, many that come and go with
            // the inner ones: slots of the index are freed all the time.
            const std::string n = nameOf(t.F_CurrentScope == 0 ? rng() % 20 : 20 + rng() % 500);
            ASSERT_EQ(t.addIdent(itLabel, n, nullptr), static_cast<int32_t>(ref.size()));
            ref.push_back({t.F_CurrentScope, n});
        } else if (op < 13 && t.F_CurrentScope < 6) {
            t.upScope();
        } else if (t.F_CurrentScope > 0) {
            const uint32_t sc = t.F_CurrentScope;
            t.deleteScope();
            std::erase_if(ref, [sc](const Ref& r) { return r.scope >= sc; });
        }
        ASSERT_EQ(t.Count(), ref.size());
        if (step % 20 != 0) continue;
        for (uint32_t k = 0; k < 520; ++k) {
            const std::string q = nameOf(k);
            for (uint32_t sc : {0u, t.F_CurrentScope}) {
                int64_t want = -1;
                for (size_t i = ref.size(); i-- > 0;)
                    if (ref[i].scope <= sc && ascii::equalNoCase(ref[i].name, q)) {
                        want = static_cast<int64_t>(i);
                        break;
                    }
                const PIdent got = t.findIdent(q, sc);
                ASSERT_EQ(got != nullptr, want >= 0) << q << " @" << sc << ", step " << step;
                if (want >= 0) ASSERT_EQ(got, t.getIdent(static_cast<uint32_t>(want))) << q << " @" << sc;
            }
        }
    }
}

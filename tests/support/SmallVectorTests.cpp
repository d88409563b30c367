/*
 * Checks a small-buffer vector that holds two items inline. One helper builds vectors of numbered
 * Tracked items and another checks their size and text. The tests run copies, moves, assignments,
 * appends and removals over inline and heap sizes. After each block, Tracked's live count must be
 * back at zero, which shows that every item made was destroyed exactly once.
 */
#include <gtest/gtest.h>
#include <vesper/SmallVector.h>

#include <string>

namespace
{
    // Counts live objects, so that a leaked or doubly destroyed item shows.
    struct Tracked
    {
        // Shared by every Tracked object across all tests. Each constructor adds one and the
        // destructor removes one, so the count is zero only when every object made has been
        // destroyed once.
        static inline int live = 0;

        explicit Tracked (std::string t) : text (std::move (t))   { ++live; }
        Tracked (const Tracked& other) : text (other.text)        { ++live; }
        // Counts as a new object, because the moved-from one will still run its destructor later.
        Tracked (Tracked&& other) noexcept : text (std::move (other.text))  { ++live; }
        // Assignment neither creates nor destroys an object, so it leaves the count alone.
        Tracked& operator= (const Tracked&) = default;
        ~Tracked()                                                { --live; }

        bool operator== (const Tracked& other) const              { return text == other.text; }

        std::string text;
    };

    using Vector = vesper::SmallVector<Tracked, 2>;

    // Builds n items with the texts "item 0" to "item n-1". With an inline capacity of 2, n = 3 is
    // the first size that needs heap storage.
    Vector make (int n)
    {
        Vector v;

        for (int i = 0; i < n; ++i)
            v.emplace_back ("item " + std::to_string (i));

        return v;
    }

    // ASSERT_EQ returns from this helper only. On a size mismatch the element checks are skipped,
    // but the calling test goes on.
    void expectItems (const Vector& v, int n)
    {
        ASSERT_EQ (v.size(), static_cast<size_t> (n));

        for (int i = 0; i < n; ++i)
            EXPECT_EQ (v[static_cast<size_t> (i)].text, "item " + std::to_string (i));
    }

    TEST (SmallVector, KeepsItemsAcrossGrowthCopiesAndMoves)
    {
        // Sizes inside the object, at its edge, and on the heap.
        for (int n : { 0, 1, 2, 3, 9 })
        {
            SCOPED_TRACE (n);

            {
                auto v = make (n);
                expectItems (v, n);
                // Sizes 0, 1 and 2 must still be inline; 3 and 9 must be on the heap.
                EXPECT_EQ (v.isUsingInternalStorage(), n <= 2);

                Vector copy (v);
                expectItems (copy, n);
                EXPECT_TRUE (copy == v);

                Vector moved (std::move (copy));
                expectItems (moved, n);
                // A moved-from vector must be empty whether its items were inline or on the heap.
                EXPECT_TRUE (copy.empty());

                Vector assigned = make (5);
                assigned = moved;
                expectItems (assigned, n);

                Vector moveAssigned = make (1);
                moveAssigned = std::move (moved);
                expectItems (moveAssigned, n);
                EXPECT_TRUE (moved.empty());

                // A moved-from vector is usable again.
                moved.push_back (Tracked ("again"));
                EXPECT_EQ (moved.back().text, "again");

                if (n > 0)
                {
                    moveAssigned.pop_back();
                    expectItems (moveAssigned, n - 1);
                }
            }

            // Every vector of this pass has left scope here, so an item leaked or destroyed twice
            // leaves the count away from zero.
            EXPECT_EQ (Tracked::live, 0);
        }
    }

    // The vector starts full at size 2, so the first push_back must grow while its argument still
    // refers into the old storage. The expected texts show the item was copied before that storage
    // went away.
    TEST (SmallVector, AppendingAnItemOfItsOwnWhileGrowingCopiesItFirst)
    {
        {
            auto v = make (2);
            v.push_back (v[0]);
            // Index 2 is the copy just appended, so this second push copies an element that was
            // itself added by copying, and must again give "item 0".
            v.push_back (v[3 - 1]);
            ASSERT_EQ (v.size(), 4u);
            EXPECT_EQ (v[2].text, "item 0");
            EXPECT_EQ (v[3].text, "item 0");
            EXPECT_FALSE (v.isUsingInternalStorage());
        }

        EXPECT_EQ (Tracked::live, 0);
    }
}

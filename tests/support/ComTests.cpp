/*
 * Checks the reference-counted object model in the form a caller in another binary sees. The
 * counting contract is checked first, then the order of slots in the virtual table, reached
 * through callSlot. That helper reads the table pointer at the start of an object and calls one
 * entry with the object as its first argument. Then the Ptr holder is checked for adopting,
 * copying, moving and releasing references. Last come strings that hold their own copy of the
 * bytes, with a NUL after the end.
 */
#include <gtest/gtest.h>
#include <vesper/com.h>

namespace
{
    // An interface laid out like the engine and performer interfaces: counting slots first,
    // its own operations next, the destructor last.
    struct TestInterface  : public vesper::com::Object
    {
        virtual int getMagic() const = 0;
        virtual ~TestInterface() = default;
    };

    struct TestObject final  : public vesper::com::ObjectWithAtomicRefCount<TestInterface>
    {
        // The counter belongs to the test; each destruction increments it, so the test can see the
        // moment the last release deletes the object.
        explicit TestObject (int* destructionCounter) : destroyed (destructionCounter) {}
        ~TestObject() override    { ++*destroyed; }
        int getMagic() const override   { return 1234; }

        int* destroyed;
    };

    using Slot = intptr_t;

    // Calls virtual slot n of an object directly through its table, as a caller in another binary would.
    template <typename Result, typename... Args>
    Result callSlot (void* object, size_t slot, Args... args)
    {
        // This relies on the object starting with its table pointer and on members taking the
        // object as a hidden first argument.
        auto table = *reinterpret_cast<void***> (object);
        return reinterpret_cast<Result (*) (void*, Args...)> (table[slot]) (object, args...);
    }

    TEST (Com, CountingFollowsTheContract)
    {
        int destroyed = 0;
        auto* object = new TestObject (&destroyed);

        // A new object starts at 1, not 0. addRef and release return the new count, and the
        // release that reaches 0 deletes the object.
        EXPECT_EQ (object->getReferenceCount(), 1);
        EXPECT_EQ (object->addRef(), 2);
        EXPECT_EQ (object->addRef(), 3);
        EXPECT_EQ (object->release(), 2);
        EXPECT_EQ (object->release(), 1);
        EXPECT_EQ (destroyed, 0);
        EXPECT_EQ (object->release(), 0);
        EXPECT_EQ (destroyed, 1);
    }

    TEST (Com, SlotsZeroToTwoAreTheCountingOperationsAndTheDestructorIsLast)
    {
        int destroyed = 0;
        TestInterface* object = new TestObject (&destroyed);

        // Calling slot 0 takes the count from 1 to 2, and slot 2 confirms it. Slot 1 brings it
        // back to 1, so the object still lives for slot 5.
        EXPECT_EQ ((callSlot<int> (object, 0)), 2);    // addRef
        EXPECT_EQ ((callSlot<int> (object, 2)), 2);    // getReferenceCount
        EXPECT_EQ ((callSlot<int> (object, 1)), 1);    // release
        EXPECT_EQ ((callSlot<int> (object, 3)), 1234); // the interface's first own operation
        EXPECT_EQ (destroyed, 0);

        // Slot 5 is the deleting destructor, after the complete-object destructor in slot 4.
        callSlot<void> (object, 5);
        // The deleting destructor ran the destructor and freed the object with a count of 1,
        // bypassing release.
        EXPECT_EQ (destroyed, 1);
    }

    TEST (Com, PtrAdoptsCopiesAndReleases)
    {
        int destroyed = 0;

        {
            // Adopting a new object adds no reference: the count stays at the 1 it was created
            // with.
            vesper::com::Ptr<TestInterface> a (new TestObject (&destroyed));
            EXPECT_EQ (a->getReferenceCount(), 1);

            auto b = a;
            EXPECT_EQ (a->getReferenceCount(), 2);
            EXPECT_TRUE (a == b);

            auto c = std::move (b);
            // Moving leaves the source empty and the count unchanged.
            EXPECT_FALSE (b);
            EXPECT_EQ (c->getReferenceCount(), 2);

            c.reset();
            EXPECT_EQ (a->getReferenceCount(), 1);

            vesper::com::Ptr<TestInterface> d;
            d = a;
            // Assigning to itself must keep the count at 2 and not release the object on the way.
            d = d;
            EXPECT_EQ (a->getReferenceCount(), 2);
            EXPECT_EQ (destroyed, 0);
        }

        // Leaving the scope releases a and d, the last two references.
        EXPECT_EQ (destroyed, 1);

        // create hands back one reference, and converting it to Ptr<TestInterface> adds a second;
        // both resets are needed before it is destroyed.
        auto made = vesper::com::create<TestObject> (&destroyed);
        vesper::com::Ptr<TestInterface> base = made;
        EXPECT_EQ (made->getReferenceCount(), 2);
        made.reset();
        base.reset();
        EXPECT_EQ (destroyed, 2);
    }

    TEST (Com, StringsHoldACopyBehindBeginAndEnd)
    {
        std::string source ("level\0meter", 11);
        auto* s = vesper::com::createRawString (source);
        // The string holds its own copy, including the NUL in the middle, so changing the source
        // afterwards leaves it as it was.
        source = "changed";

        EXPECT_EQ (s->getReferenceCount(), 1);
        EXPECT_EQ (vesper::com::toString (s), std::string ("level\0meter", 11));
        EXPECT_EQ (s->end() - s->begin(), 11);
        EXPECT_EQ (*s->end(), '\0');

        auto* asObject = static_cast<vesper::com::String*> (s);
        // On a String, begin and end take slots 3 and 4, right after the counting slots.
        EXPECT_EQ ((callSlot<const char*> (asObject, 3)), s->begin());
        EXPECT_EQ ((callSlot<const char*> (asObject, 4)), s->end());

        EXPECT_EQ (s->release(), 0);
        EXPECT_EQ (vesper::com::toString (nullptr), "");
        // Ptr adopts the only reference, so the empty string is freed at the end of this
        // statement.
        EXPECT_EQ (vesper::com::toString (vesper::com::Ptr<vesper::com::String> (vesper::com::createRawString ("")).get()), "");
    }
}

#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

/*
    Reference-counted interface objects, shaped so that a pointer can cross a binary
    boundary and be called through its virtual table alone.

    Slot-order rule: every interface derives from com::Object, whose three operations take
    virtual slots 0, 1 and 2 (addRef, release, getReferenceCount). Object deliberately has no
    virtual destructor (its destructor is protected and non-virtual), so that an interface can
    list its own operations next (slots 3, 4, ...) and declare its virtual destructor LAST: the
    compiler then places the complete-object and deleting destructors in the final two slots.
    An interface without a virtual destructor of its own cannot be used with
    ObjectWithAtomicRefCount, which deletes through it.
*/
namespace vesper::com
{

/// Base of every reference-counted interface: slots 0 addRef, 1 release, 2 getReferenceCount.
struct Object
{
    /// Adds a reference and returns the count after incrementing.
    virtual int addRef() noexcept = 0;
    /// Drops a reference, returning the new count; the object deletes itself when it reaches 0.
    virtual int release() noexcept = 0;
    /// Returns the current reference count.
    virtual int getReferenceCount() const noexcept = 0;

protected:
    Object() = default;
    Object (const Object&) = default;
    Object& operator= (const Object&) = default;
    ~Object() = default;
};

//==============================================================================
/// Implements the three counting operations of Object for an interface Base, with an atomic
/// count that starts at 1.
template <typename Base>
struct ObjectWithAtomicRefCount  : public Base
{
    static_assert (std::is_base_of_v<Object, Base>, "Base must derive from com::Object");
    static_assert (std::has_virtual_destructor_v<Base>,
                   "Base must declare a virtual destructor (last), so that release can delete through it");

    ObjectWithAtomicRefCount() = default;
    ObjectWithAtomicRefCount (const ObjectWithAtomicRefCount&) = delete;
    ObjectWithAtomicRefCount& operator= (const ObjectWithAtomicRefCount&) = delete;

    /// Adds a reference and returns the count after incrementing.
    int addRef() noexcept override
    {
        return ++referenceCount;
    }

    /// Drops a reference; at zero the object is deleted through Base's virtual destructor and 0 returned.
    int release() noexcept override
    {
        auto newCount = --referenceCount;

        if (newCount > 0)
            return newCount;

        delete this;
        return 0;
    }

    /// Returns the current reference count.
    int getReferenceCount() const noexcept override
    {
        return referenceCount.load();
    }

private:
    std::atomic<int32_t> referenceCount { 1 };
};

//==============================================================================
/// An intrusive smart pointer to a reference-counted object. Constructing it from a raw
/// pointer adopts the reference that the pointer already carries (it does not add one).
template <typename Type>
struct Ptr
{
    Ptr() noexcept = default;
    Ptr (std::nullptr_t) noexcept {}

    /// Adopts one existing reference of the object (a freshly made object has count 1).
    explicit Ptr (Type* objectToAdopt) noexcept : object (objectToAdopt) {}

    Ptr (const Ptr& other) noexcept : object (other.object)          { addRefIfNotNull(); }
    Ptr (Ptr&& other) noexcept : object (std::exchange (other.object, nullptr)) {}

    template <typename Other, typename = std::enable_if_t<std::is_convertible_v<Other*, Type*>>>
    Ptr (const Ptr<Other>& other) noexcept : object (other.get())    { addRefIfNotNull(); }

    ~Ptr()                                                           { reset(); }

    Ptr& operator= (const Ptr& other) noexcept
    {
        Ptr copy (other);
        std::swap (object, copy.object);
        return *this;
    }

    Ptr& operator= (Ptr&& other) noexcept
    {
        Ptr moved (std::move (other));
        std::swap (object, moved.object);
        return *this;
    }

    Ptr& operator= (std::nullptr_t) noexcept                         { reset(); return *this; }

    /// Releases the reference held, leaving the pointer empty.
    void reset() noexcept
    {
        if (auto* old = std::exchange (object, nullptr))
            old->release();
    }

    /// Returns the raw pointer without touching the count.
    Type* get() const noexcept                                       { return object; }
    /// Gives up ownership: returns the raw pointer, which now carries this pointer's reference.
    [[nodiscard]] Type* release() noexcept                           { return std::exchange (object, nullptr); }

    Type* operator->() const noexcept                                { return object; }
    Type& operator*() const noexcept                                 { return *object; }
    explicit operator bool() const noexcept                          { return object != nullptr; }

    bool operator== (const Ptr& other) const noexcept                { return object == other.object; }
    bool operator== (std::nullptr_t) const noexcept                  { return object == nullptr; }

private:
    Type* object = nullptr;

    void addRefIfNotNull() noexcept
    {
        if (object != nullptr)
            object->addRef();
    }
};

/// Makes a new object of type Type (count 1) and returns a pointer that owns that reference.
template <typename Type, typename... Args>
Ptr<Type> create (Args&&... args)
{
    return Ptr<Type> (new Type (std::forward<Args> (args)...));
}

//==============================================================================
/// A reference-counted immutable string: slots 3 begin, 4 end, then the destructors.
struct String  : public Object
{
    /// Returns the first character; the text is followed by a NUL at end().
    virtual const char* begin() const = 0;
    /// Returns the position just past the last character.
    virtual const char* end() const = 0;

    virtual ~String() = default;
};

/// Makes a new string object (count 1) holding a copy of the text.
String* createRawString (std::string text);

/// Returns a copy of a string object's text, or an empty text for nullptr.
std::string toString (const String* string);

} // namespace vesper::com

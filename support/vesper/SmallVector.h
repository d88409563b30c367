#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vesper
{

/// A vector that keeps its first numPreallocatedItems items inside the object itself, and
/// only moves them to the heap when it grows beyond that.
template <typename Item, size_t numPreallocatedItems>
class SmallVector
{
public:
    static_assert (numPreallocatedItems > 0, "use std::vector when nothing is kept inside the object");

    /// An empty vector.
    SmallVector() noexcept = default;
    /// A vector holding copies of the listed items.
    SmallVector (std::initializer_list<Item> initialItems)          { reserve (initialItems.size()); for (auto& i : initialItems) push_back (i); }
    /// A copy of another vector's items.
    SmallVector (const SmallVector& other)                          { reserve (other.size()); for (auto& i : other) push_back (i); }
    /// Takes another vector's items, leaving it empty.
    SmallVector (SmallVector&& other) noexcept (std::is_nothrow_move_constructible_v<Item>)   { takeItemsFrom (other); }
    ~SmallVector()                                                  { clear(); freeHeapStorage(); }

    /// Replaces the items with copies of another vector's items.
    SmallVector& operator= (const SmallVector& other)
    {
        if (this != &other)
        {
            SmallVector copy (other);
            *this = std::move (copy);
        }

        return *this;
    }

    /// Replaces the items with another vector's items, leaving it empty.
    SmallVector& operator= (SmallVector&& other) noexcept (std::is_nothrow_move_constructible_v<Item>)
    {
        if (this != &other)
        {
            clear();
            freeHeapStorage();
            takeItemsFrom (other);
        }

        return *this;
    }

    /// Returns the number of items.
    size_t size() const noexcept                                    { return numActive; }
    /// True if there are no items.
    bool empty() const noexcept                                     { return numActive == 0; }
    /// Returns the number of items that fit before the storage must grow.
    size_t capacity() const noexcept                                { return numAllocated; }
    /// True while the items are kept inside the object.
    bool isUsingInternalStorage() const noexcept                    { return items == internalItems(); }

    /// Returns the first item's address.
    Item* data() noexcept                                           { return items; }
    /// Returns the first item's address.
    const Item* data() const noexcept                               { return items; }
    /// Returns an iterator at the first item.
    Item* begin() noexcept                                          { return items; }
    /// Returns an iterator past the last item.
    Item* end() noexcept                                            { return items + numActive; }
    /// Returns an iterator at the first item.
    const Item* begin() const noexcept                              { return items; }
    /// Returns an iterator past the last item.
    const Item* end() const noexcept                                { return items + numActive; }

    /// Returns an item; the index must be below size().
    Item& operator[] (size_t index) noexcept                        { return items[index]; }
    /// Returns an item; the index must be below size().
    const Item& operator[] (size_t index) const noexcept            { return items[index]; }
    /// Returns the first item of a non-empty vector.
    Item& front() noexcept                                          { return items[0]; }
    /// Returns the first item of a non-empty vector.
    const Item& front() const noexcept                              { return items[0]; }
    /// Returns the last item of a non-empty vector.
    Item& back() noexcept                                           { return items[numActive - 1]; }
    /// Returns the last item of a non-empty vector.
    const Item& back() const noexcept                               { return items[numActive - 1]; }

    /// Appends a copy of an item.
    void push_back (const Item& item)                               { emplace_back (item); }
    /// Appends an item by moving it.
    void push_back (Item&& item)                                    { emplace_back (std::move (item)); }

    /// Appends an item made from the arguments, and returns it.
    template <typename... Args>
    Item& emplace_back (Args&&... args)
    {
        if (numActive == numAllocated)
        {
            // The arguments may refer to an item of this vector, so make the new item first.
            Item newItem (std::forward<Args> (args)...);
            reserve (std::max (numAllocated * 2, numActive + 1));
            new (items + numActive) Item (std::move (newItem));
        }
        else
        {
            new (items + numActive) Item (std::forward<Args> (args)...);
        }

        return items[numActive++];
    }

    /// Removes the last item of a non-empty vector.
    void pop_back() noexcept
    {
        items[--numActive].~Item();
    }

    /// Removes every item, keeping the storage.
    void clear() noexcept
    {
        std::destroy (items, items + numActive);
        numActive = 0;
    }

    /// Makes room for at least the given number of items.
    void reserve (size_t numItems)
    {
        if (numItems <= numAllocated)
            return;

        auto* newItems = static_cast<Item*> (::operator new (numItems * sizeof (Item), std::align_val_t (alignof (Item))));

        for (size_t i = 0; i < numActive; ++i)
        {
            new (newItems + i) Item (std::move_if_noexcept (items[i]));
            items[i].~Item();
        }

        freeHeapStorage();
        items = newItems;
        numAllocated = numItems;
    }

    /// True if both hold equal items in the same order.
    bool operator== (const SmallVector& other) const
    {
        return std::equal (begin(), end(), other.begin(), other.end());
    }

    /// True if the items differ.
    bool operator!= (const SmallVector& other) const                { return ! operator== (other); }

private:
    alignas (Item) std::byte internalStorage[sizeof (Item) * numPreallocatedItems];
    Item* items = internalItems();
    size_t numActive = 0, numAllocated = numPreallocatedItems;

    Item* internalItems() noexcept                                  { return std::launder (reinterpret_cast<Item*> (internalStorage)); }
    const Item* internalItems() const noexcept                      { return std::launder (reinterpret_cast<const Item*> (internalStorage)); }

    void freeHeapStorage() noexcept
    {
        if (! isUsingInternalStorage())
            ::operator delete (items, std::align_val_t (alignof (Item)));

        items = internalItems();
        numAllocated = numPreallocatedItems;
    }

    // Expects this vector to be empty and using its internal storage.
    void takeItemsFrom (SmallVector& other) noexcept (std::is_nothrow_move_constructible_v<Item>)
    {
        if (other.isUsingInternalStorage())
        {
            for (size_t i = 0; i < other.numActive; ++i)
                new (items + i) Item (std::move (other.items[i]));

            numActive = other.numActive;
            other.clear();
            return;
        }

        items = std::exchange (other.items, other.internalItems());
        numActive = std::exchange (other.numActive, 0);
        numAllocated = std::exchange (other.numAllocated, numPreallocatedItems);
    }
};

} // namespace vesper

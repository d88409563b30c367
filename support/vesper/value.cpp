/*
 * Implements the value library: a string dictionary that interns texts as offset handles, Type
 * descriptions that carry cached layout totals, ValueView for typed reads over packed bytes, the
 * owning Value, and a binary serialiser. A Type fixes the byte layout: members and array elements
 * lie back to back with no padding, and each string is a 4-byte dictionary handle. Composite types
 * keep running totals of size, depth, zero-sized parts and leaf kinds, so limits are checked
 * before any change is made. A Value owns its bytes and its dictionary and keeps its view pointing
 * at them; data copied in from elsewhere has its string handles moved into the receiving
 * dictionary. Serialising writes the type, the bytes and a compacted dictionary, and reading
 * checks every field before a value is returned.
 */
#include "value.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <functional>

namespace vesper::value
{

// Raises the Error type that Serialiser::read catches in order to report any builder failure as
// corrupt data.
void throwError (const char* message)
{
    throw Error (message);
}

// Reads a whole text as one number, preferring an integer: the integer from_chars must consume
// every character, or else the text is read again as a double, which must also consume it all. So
// "42" gives the integer 42, "3.5" stops the integer read at the point and then gives 3.5, and
// "1e3" gives the floating value 1000. An integer too large for the field falls through to the
// double read. Returns false for empty, partly numeric or non-decimal text, and result may have
// been written even then.
bool detail::parseNumberText (std::string_view text, NumberText& result, bool allowBoolWords)
{
    // Only these four count as blank here, fewer than text::trim strips; a leading or trailing
    // vertical tab or form feed stays and makes the number invalid.
    auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

    while (! text.empty() && isBlank (text.front()))  text.remove_prefix (1);
    while (! text.empty() && isBlank (text.back()))   text.remove_suffix (1);

    // Bool words are matched exactly, with case, and read as the integers 1 and 0.
    if (allowBoolWords && (text == "true" || text == "false"))
    {
        result.isInteger = true;
        result.integer = text == "true" ? 1 : 0;
        return true;
    }

    // One sign at most: from_chars reads a '-' itself, so after a '+' the next character must
    // already be a digit or point, or "+-5" would read as -5.
    bool hasPlus = ! text.empty() && text.front() == '+';

    if (hasPlus)
        text.remove_prefix (1);

    // Only plain decimal numbers: no "inf", "nan" or hexadecimal forms.
    auto digits = text.substr (! hasPlus && ! text.empty() && text.front() == '-' ? 1 : 0);

    // Also rejects an empty or sign-only text; ".5" and "-.5" pass here and are then read by the
    // double step.
    if (digits.empty() || ! ((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.'))
        return false;

    // Both reads start after any '+' but still include a '-', which from_chars reads itself.
    auto* end = text.data() + text.size();
    auto intResult = std::from_chars (text.data(), end, result.integer);

    // An integer out of range fails here with an error code, so it is retried as a double below.
    if (intResult.ec == std::errc() && intResult.ptr == end)
    {
        result.isInteger = true;
        return true;
    }

    auto floatResult = std::from_chars (text.data(), end, result.floating);
    result.isInteger = false;
    // Trailing characters fail the read rather than yield a prefix: "0x10" reads "0" in both
    // steps, stops at the 'x', and is refused.
    return floatResult.ec == std::errc() && floatResult.ptr == end;
}

//==============================================================================
std::string_view SimpleStringDictionary::stringAt (uint32_t offset) const
{
    // Reads up to the NUL that ends each stored string; offset must be the start of a string, and
    // the buffer's final NUL keeps the read inside it.
    return std::string_view (strings.data() + offset);
}

// Returns the index slot that holds text's handle, or the empty slot where it would go, so that
// callers can read it or fill it in one step. Slots hold offset + 1, so 0 marks an empty slot. The
// index size is always a power of two (16, then doubled), which lets the mask wrap the probe. The
// index must not be empty: with size 0 the mask would become the largest value.
uint32_t& SimpleStringDictionary::findSlot (std::string_view text)
{
    // Open addressing with linear probing; the table is never more than half full.
    auto mask = index.size() - 1;

    for (auto i = std::hash<std::string_view>() (text) & mask;; i = (i + 1) & mask)
        if (index[i] == 0 || stringAt (index[i] - 1) == text)
            return index[i];
}

// Grows before inserting so that, after the insert, at most half the slots are filled. With 16
// slots, the ninth string gives (8 + 1) * 2 = 18 > 16, and the index is rebuilt with 32 slots. If
// the text is already indexed at another offset, the first offset keeps the slot and the count
// does not change.
void SimpleStringDictionary::addToIndex (uint32_t offset)
{
    if ((numIndexed + 1) * 2 > index.size())
    {
        // Moved out first, so that findSlot probes the new, zeroed table while the old entries are
        // hashed into their new places.
        auto old = std::move (index);
        index.assign (std::max<size_t> (16, old.size() * 2), 0);

        for (auto entry : old)
            if (entry != 0)
                findSlot (stringAt (entry - 1)) = entry;
    }

    auto& slot = findSlot (stringAt (offset));

    if (slot == 0)
    {
        slot = offset + 1;
        ++numIndexed;
    }
}

// Interns a text and returns its handle, the byte offset of its first character plus one, so that
// 0 stays free for the empty string. A text already present returns its existing handle and is not
// stored again. Example: an empty dictionary stores "ab" at offset 0 and gives handle 1; "cd" then
// goes at offset 3 with handle 4.
StringDictionary::Handle SimpleStringDictionary::getHandleForString (std::string_view text)
{
    if (text.empty())
        return {};

    // The strings are stored NUL-terminated: cutting a text at a NUL would lose the rest
    // without a word, so such a text is refused.
    check (text.find ('\0') == std::string_view::npos, "String contains a NUL character");

    // The lookup is skipped while nothing has been indexed, since findSlot needs a non-empty
    // table.
    if (! index.empty())
        if (auto existing = findSlot (text); existing != 0)
            return { existing };

    // Only new texts are validated here; a text that is found was validated when it was stored.
    check (text::isValidUTF8 (text), "String is not valid UTF-8");
    // Keeps offset + 1, the handle, below the largest uint32_t even for the last string.
    check (strings.size() + text.size() + 1 < std::numeric_limits<uint32_t>::max(), "String dictionary is full");
    auto offset = static_cast<uint32_t> (strings.size());
    strings.insert (strings.end(), text.begin(), text.end());
    strings.push_back (0);
    addToIndex (offset);
    return { offset + 1 };
}

// Accepts only handles that point at the first byte of a stored string, so a handle into the
// middle of one fails the check instead of returning its tail. With "ab", NUL, "cd", NUL stored,
// handle 4 reads "cd" while handle 5 is refused.
std::string_view SimpleStringDictionary::getStringForHandle (Handle handle) const
{
    if (handle.handle == 0)
        return {};

    auto offset = handle.handle - 1;
    check (offset < strings.size() && (offset == 0 || strings[offset - 1] == 0), "Unknown string handle");
    return stringAt (offset);
}

// Every earlier non-zero handle then fails getStringForHandle's check, until new strings take up
// those offsets again.
void SimpleStringDictionary::clear()
{
    strings.clear();
    index.clear();
    numIndexed = 0;
}

// Adopts a packed block of NUL-terminated strings, such as the serialiser writes, and rebuilds the
// index by walking from one string start to the next. A handle into the block is the same offset
// plus one as in the dictionary that wrote it.
void SimpleStringDictionary::setRawData (std::vector<char> newData)
{
    // The final NUL bounds every stringAt read, including the read of the last string.
    check (newData.empty() || newData.back() == 0, "String dictionary data is not NUL-terminated");
    check (newData.size() < std::numeric_limits<uint32_t>::max(), "String dictionary is full");
    // One check covers every string: NUL is itself valid UTF-8 and cannot continue a multi-byte
    // sequence, so a bad string cannot hide behind a separator.
    check (text::isValidUTF8 (std::string_view (newData.data(), newData.size())), "String is not valid UTF-8");
    strings = std::move (newData);
    index.clear();
    numIndexed = 0;

    // Each step moves past one string and its NUL: for "ab", NUL, "cd", NUL it indexes offsets 0
    // and 3 and stops at 6. An empty string between two NULs is indexed too, but
    // getHandleForString never looks one up, since it answers empty texts itself.
    for (size_t i = 0; i < strings.size(); i += stringAt (static_cast<uint32_t> (i)).size() + 1)
        addToIndex (static_cast<uint32_t> (i));
}

//==============================================================================
namespace
{
    // Empty names pass, so objects and their members may be unnamed.
    bool isValidName (std::string_view name)
    {
        return name.find ('\0') == std::string_view::npos && text::isValidUTF8 (name);
    }

    // Every total below is at most its limit before an addition, and each limit is far below
    // 2^32, so a sum of two or a product with a 32-bit count fits in 64 bits unchecked.
    void checkLimits (uint64_t dataSize, uint64_t numEmptyElements, uint32_t nestingDepth)
    {
        // Depth is checked first, so a type that is too deep reports that even when its other
        // totals are also over.
        check (nestingDepth <= maxTypeNestingDepth, "Value is nested too deeply");
        check (dataSize <= maxValueDataSize, "Value is too large");
        check (numEmptyElements <= maxEmptyElements, "Value has too many elements");
    }

    // Counts are 32-bit everywhere in a type; a sum past that range is reported as too many
    // elements rather than wrapping.
    uint32_t checkedCount (uint64_t count)
    {
        check (count <= std::numeric_limits<uint32_t>::max(), "Value has too many elements");
        return static_cast<uint32_t> (count);
    }
}

// Bytes that one element of a leaf type takes in packed data, with no padding: a string is its
// 4-byte dictionary handle and void takes none. Composite kinds answer 0 here; their sizes come
// from getValueDataSize.
size_t Type::getPrimitiveSize (MainType t) noexcept
{
    switch (t)
    {
        case MainType::boolean:   return 1;
        case MainType::int32:     return 4;
        case MainType::int64:     return 8;
        case MainType::float32:   return 4;
        case MainType::float64:   return 8;
        case MainType::string:    return 4;
        case MainType::void_:
        case MainType::vector:
        case MainType::primitiveArray:
        case MainType::complexArray:
        case MainType::object:
        default:                  return 0;
    }
}

// Refuses any element type that is not primitive, then checks the limits with depth 1; a float32
// vector of 4, for example, is 16 bytes.
Type Type::createVector (const Type& elementType, uint32_t size)
{
    check (elementType.isPrimitive(), "A vector's elements must be bools or numbers");
    Type t (MainType::vector);
    t.elementTag = elementType.mainType;
    t.numElements = size;
    checkLimits (t.getValueDataSize(), t.getNumEmptyElements(), 1);
    return t;
}

// Arrays of leaf values or of non-empty vectors are stored flat, as one element tag, the vector
// size (0 for plain leaves) and the count. Example: 10 vectors of 3 float32 give elementTag
// float32, vectorSize 3 and numElements 10, which is 4 * 3 * 10 = 120 bytes. Any other element
// type makes a complex array with one group of size elements.
Type Type::createArray (const Type& elementType, uint32_t size)
{
    // A vector with no elements could not be told apart from its primitive, so arrays of
    // those are kept as a group instead.
    if (elementType.isPrimitive() || elementType.isString() || (elementType.isVector() && elementType.numElements != 0))
    {
        Type t (MainType::primitiveArray);
        t.elementTag = elementType.isVector() ? elementType.elementTag : elementType.mainType;
        t.vectorSize = elementType.isVector() ? elementType.numElements : 0;
        t.numElements = size;
        checkLimits (t.getValueDataSize(), t.getNumEmptyElements(), t.getNestingDepth());
        return t;
    }

    auto t = createEmptyArray();
    t.addArrayElements (elementType, size);
    return t;
}

// A complex array with no groups and no elements; its elements are added later with
// addArrayElements.
Type Type::createEmptyArray()
{
    Type t (MainType::complexArray);
    t.composite = std::make_shared<Composite>();
    return t;
}

// The class name is copied into the composite, and an empty name is allowed.
Type Type::createObject (std::string_view className)
{
    check (isValidName (className), "Invalid object member or class name");
    Type t (MainType::object);
    auto c = std::make_shared<Composite>();
    c->className = std::string (className);
    t.composite = std::move (c);
    return t;
}

// Must be called before any change to a composite: a type that shares its composite with a copy
// first gets its own clone, so the copy keeps its old members and totals.
Type::Composite& Type::getMutableComposite()
{
    // Copies share their composite until one of them changes it.
    if (composite.use_count() != 1)
        composite = std::make_shared<Composite> (*composite);

    return const_cast<Composite&> (*composite);
}

// A flat array stores its element as a tag plus vectorSize; this rebuilds that element as a Type,
// which is a vector when vectorSize is non-zero.
Type Type::getPrimitiveArrayElementType() const
{
    if (vectorSize != 0)
    {
        Type t (MainType::vector);
        t.elementTag = elementTag;
        t.numElements = vectorSize;
        return t;
    }

    return Type (elementTag);
}

// Leaves have depth 0 and a vector has depth 1. A flat array of vectors counts 2, one for the
// array and one for its vectors, and composites keep the depth they recorded as members and groups
// were added.
uint32_t Type::getNestingDepth() const noexcept
{
    switch (mainType)
    {
        case MainType::vector:          return 1;
        case MainType::primitiveArray:  return vectorSize != 0 ? 2 : 1;
        case MainType::complexArray:
        case MainType::object:          return composite->nestingDepth;
        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:                        return 0;
    }
}

// Counts the parts of a type that take no bytes: each void, each vector or flat array with no
// elements, and each composite whose total size is 0, plus any such parts it holds. These parts
// escape the data-size limit, so maxEmptyElements bounds them instead. Example: an object with two
// void members counts 2 inside and 1 for itself, which gives 3.
uint64_t Type::getNumEmptyElements() const noexcept
{
    switch (mainType)
    {
        case MainType::void_:           return 1;
        case MainType::vector:
        case MainType::primitiveArray:  return numElements == 0 ? 1 : 0;
        case MainType::complexArray:
        case MainType::object:          return composite->numEmptyElementsInside + (composite->dataSize == 0 ? 1 : 0);
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:                        return 0;
    }
}

// A bit mask with one leafBit for each leaf kind found anywhere inside. Flat kinds with no
// elements add nothing, and composites give the union they built up as parts were added;
// usesStrings reads this mask.
uint32_t Type::getLeafKinds() const noexcept
{
    switch (mainType)
    {
        case MainType::vector:
        case MainType::primitiveArray:  return numElements == 0 ? 0 : leafBit (elementTag);
        case MainType::complexArray:
        case MainType::object:          return composite->leafKinds;
        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:                        return leafBit (mainType);
    }
}

// A flat array is uniform by construction. A complex array is uniform when all its groups share
// one element type, which is also true when it has no groups. Because adjacent equal groups are
// merged, a uniform complex array has at most one group.
bool Type::isUniformArray() const
{
    if (mainType == MainType::primitiveArray)
        return true;

    if (mainType != MainType::complexArray)
        return false;

    auto& groups = composite->groups;
    return std::all_of (groups.begin(), groups.end(), [&] (auto& g) { return g.elementType == groups.front().elementType; });
}

// For an object this is its member count; the leaf kinds raise an error.
uint32_t Type::getNumElements() const
{
    switch (mainType)
    {
        case MainType::vector:
        case MainType::primitiveArray:
            return numElements;

        case MainType::complexArray:
            return composite->numElements;

        case MainType::object:
            return static_cast<uint32_t> (composite->members.size());

        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:
            throwError ("Value is not an array or vector");
    }
}

// A complex array with no elements gives the default Type instead of failing.
Type Type::getElementType() const
{
    if (mainType == MainType::vector)
        return Type (elementTag);

    if (mainType == MainType::primitiveArray)
        return getPrimitiveArrayElementType();

    if (mainType == MainType::complexArray)
    {
        check (isUniformArray(), "This array has elements of different types");
        return composite->groups.empty() ? Type() : composite->groups.front().elementType;
    }

    throwError ("Value is not an array or vector");
}

// Groups are sorted by firstIndex and the first one starts at 0, so the group just before the
// first one that starts past index holds that index. Example: with groups starting at 0 (3
// elements) and 3 (2 elements), index 4 finds no group past it, so the answer is the group at 3.
// The range check also ensures that at least one group exists.
const auto& Type::findGroup (uint32_t index) const
{
    check (index < composite->numElements, "Index out of range");
    auto& groups = composite->groups;
    auto after = std::upper_bound (groups.begin(), groups.end(), index,
                                   [] (uint32_t i, const Composite::Group& g) { return i < g.firstIndex; });
    return *(after - 1);
}

// Flat kinds have one element type for every index; in a complex array the group that holds the
// element decides it.
Type Type::getArrayElementType (uint32_t index) const
{
    if (mainType == MainType::vector || mainType == MainType::primitiveArray)
    {
        check (index < numElements, "Index out of range");
        return getElementType();
    }

    check (mainType == MainType::complexArray, "Value is not an array or vector");
    return findGroup (index).elementType;
}

std::string_view Type::getObjectClassName() const
{
    check (isObject(), "This type is not an object");
    return composite->className;
}

bool Type::isObjectWithClassName (std::string_view className) const
{
    return isObject() && composite->className == className;
}

uint32_t Type::getNumObjectMembers() const
{
    check (isObject(), "This type is not an object");
    return static_cast<uint32_t> (composite->members.size());
}

const MemberNameAndType& Type::getObjectMember (uint32_t index) const
{
    check (isObject(), "This type is not an object");
    check (index < composite->members.size(), "Index out of range");
    return composite->members[index];
}

// Linear search that returns the first member with that name, or -1. Names are not checked for
// duplicates when added, so a later member with the same name can only be reached by index.
int Type::getObjectMemberIndex (std::string_view name) const
{
    check (isObject(), "This type is not an object");
    auto& members = composite->members;

    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].name == name)
            return static_cast<int> (i);

    return -1;
}

// Computes the new totals and checks them first, so a member over a limit leaves the type
// untouched; only then is the composite unshared and changed. Members are packed with no padding:
// an int32 then a float64 get offsets 0 and 4 and a data size of 12. The depth becomes one more
// than the new member's depth when that is deeper.
void Type::addObjectMember (std::string_view name, const Type& memberType)
{
    check (isObject(), "This type is not an object");
    check (isValidName (name), "Invalid object member or class name");
    // Keeps every member index within the int that getObjectMemberIndex returns.
    check (composite->members.size() < static_cast<size_t> (std::numeric_limits<int>::max()), "Value has too many elements");

    auto dataSize = composite->dataSize + memberType.getValueDataSize();
    auto emptyInside = composite->numEmptyElementsInside + memberType.getNumEmptyElements();
    auto depth = std::max (composite->nestingDepth, memberType.getNestingDepth() + 1);
    // The object itself counts as empty while its size is still 0, as getNumEmptyElements counts
    // it.
    checkLimits (dataSize, emptyInside + (dataSize == 0 ? 1 : 0), depth);

    auto& c = getMutableComposite();
    c.members.push_back ({ std::string (name), memberType });
    c.memberOffsets.push_back (c.dataSize);
    c.dataSize = static_cast<size_t> (dataSize);
    c.numEmptyElementsInside = emptyInside;
    c.nestingDepth = depth;
    c.leafKinds |= memberType.getLeafKinds();
}

// Grows an array or vector by count elements of one type. Flat kinds grow on a copy, which
// replaces this only after its limits pass, so a failed check changes nothing. A flat array given
// a different element type becomes a complex array: three int32 and then two float32 give the
// groups (3 int32 at index 0, offset 0) and (2 float32 at index 3, offset 12).
void Type::addArrayElements (const Type& elementType, uint32_t count)
{
    if (mainType == MainType::vector)
    {
        // Compares the new element's main type with the vector's own element tag, so only a leaf
        // of that same kind fits.
        check (elementType.mainType == elementTag, "Cannot add an element of a different type to a vector");
        auto grown = *this;
        grown.numElements = checkedCount (uint64_t (numElements) + count);
        checkLimits (grown.getValueDataSize(), grown.getNumEmptyElements(), 1);
        *this = grown;
        return;
    }

    if (mainType == MainType::primitiveArray)
    {
        auto existing = getPrimitiveArrayElementType();

        if (elementType == existing)
        {
            auto grown = *this;
            grown.numElements = checkedCount (uint64_t (numElements) + count);
            checkLimits (grown.getValueDataSize(), grown.getNumEmptyElements(), grown.getNestingDepth());
            *this = grown;
            return;
        }

        // A second element type turns it into a list of groups with the same layout.
        auto groups = createEmptyArray();

        if (numElements > 0)
            groups.addArrayElements (existing, numElements);

        groups.addArrayElements (elementType, count);
        *this = std::move (groups);
        return;
    }

    check (mainType == MainType::complexArray, "Value is not an array or vector");

    // Adding nothing must not push an empty group, since operator== compares complex arrays group
    // by group.
    if (count == 0)
        return;

    auto total = checkedCount (uint64_t (composite->numElements) + count);
    auto dataSize = composite->dataSize + uint64_t (elementType.getValueDataSize()) * count;
    auto emptyInside = composite->numEmptyElementsInside + elementType.getNumEmptyElements() * count;
    auto depth = std::max (composite->nestingDepth, elementType.getNestingDepth() + 1);
    checkLimits (dataSize, emptyInside + (dataSize == 0 ? 1 : 0), depth);

    auto& c = getMutableComposite();

    // A run of the same type extends the last group instead of starting a new one, so equal arrays
    // built in different steps end up with equal groups. A new group records its start, as an
    // index and as a byte offset, for findGroup and getElementOffset.
    if (! c.groups.empty() && c.groups.back().elementType == elementType)
        c.groups.back().repetitions += count;
    else
        c.groups.push_back ({ count, elementType, c.numElements, c.dataSize });

    c.numElements = total;
    c.dataSize = static_cast<size_t> (dataSize);
    c.numEmptyElementsInside = emptyInside;
    c.nestingDepth = depth;
    c.leafKinds |= elementType.getLeafKinds();
}

// Bytes of packed data this type takes. Flat kinds multiply the leaf size, the vector size (1 for
// plain leaves) and the count, so 10 vectors of 3 float32 take 120 bytes; composites give their
// stored total.
size_t Type::getValueDataSize() const
{
    switch (mainType)
    {
        case MainType::vector:
            return getPrimitiveSize (elementTag) * numElements;

        case MainType::primitiveArray:
            return getPrimitiveSize (elementTag) * (vectorSize != 0 ? vectorSize : 1u) * numElements;

        case MainType::complexArray:
        case MainType::object:
            return composite->dataSize;

        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:
            return getPrimitiveSize (mainType);
    }
}

bool Type::usesStrings() const
{
    return (getLeafKinds() & leafBit (MainType::string)) != 0;
}

// Flat kinds have one stride, the total divided by the count: element 4 of the 120-byte array
// above starts at 120 / 10 * 4 = 48. In a complex array the offset is the group's first offset
// plus the size of the whole elements before it in that group.
size_t Type::getElementOffset (uint32_t index) const
{
    if (mainType == MainType::vector || mainType == MainType::primitiveArray)
    {
        check (index < numElements, "Index out of range");
        return getValueDataSize() / numElements * index;
    }

    check (mainType == MainType::complexArray, "Value is not an array or vector");
    auto& g = findGroup (index);
    return g.firstOffset + g.elementType.getValueDataSize() * (index - g.firstIndex);
}

size_t Type::getObjectMemberOffset (uint32_t index) const
{
    check (isObject(), "This type is not an object");
    check (index < composite->members.size(), "Index out of range");
    return composite->memberOffsets[index];
}

// Compares layouts, not how they were built: a flat int32 array of 3 equals a complex array with a
// single group of 3 int32.
bool Type::operator== (const Type& other) const
{
    if (isArray() && other.isArray())
    {
        // The two array kinds share their layout, so they compare by their elements. Complex
        // arrays keep their groups merged and non-empty (addArrayElements sees to it), which
        // lets this compare group by group without allocating.
        if (mainType == MainType::primitiveArray && other.mainType == MainType::primitiveArray)
            return numElements == other.numElements && (numElements == 0 || (elementTag == other.elementTag && vectorSize == other.vectorSize));

        if (mainType == MainType::primitiveArray || other.mainType == MainType::primitiveArray)
        {
            auto& primitive = mainType == MainType::primitiveArray ? *this : other;
            auto& groups = (mainType == MainType::primitiveArray ? other : *this).composite->groups;

            // An empty flat array matches only a complex array with no groups.
            if (primitive.numElements == 0)
                return groups.empty();

            return groups.size() == 1 && groups.front().repetitions == primitive.numElements
                    && groups.front().elementType == primitive.getPrimitiveArrayElementType();
        }

        return std::equal (composite->groups.begin(), composite->groups.end(),
                           other.composite->groups.begin(), other.composite->groups.end(),
                           [] (auto& x, auto& y) { return x.repetitions == y.repetitions && x.elementType == y.elementType; });
    }

    if (mainType != other.mainType)
        return false;

    switch (mainType)
    {
        case MainType::vector:
            return elementTag == other.elementTag && numElements == other.numElements;

        case MainType::object:
            // Sharing one composite means sharing the same members, so the member-by-member walk
            // is skipped.
            if (composite == other.composite)
                return true;

            return composite->className == other.composite->className
                    && std::equal (composite->members.begin(), composite->members.end(),
                                   other.composite->members.begin(), other.composite->members.end(),
                                   [] (auto& x, auto& y) { return x.name == y.name && x.type == y.type; });

        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        case MainType::primitiveArray:
        case MainType::complexArray:
        default:
            // Leaf types carry nothing beyond their main type. Two arrays never get this far, and
            // an array compared with any other kind has already failed the main-type test.
            return true;
    }
}

//==============================================================================
namespace
{
    // The names used in type descriptions; nullptr marks the kinds that need more fields than a
    // name.
    const char* getPrimitiveName (Type::MainType t)
    {
        switch (t)
        {
            case Type::MainType::void_:     return "void";
            case Type::MainType::boolean:   return "bool";
            case Type::MainType::int32:     return "int32";
            case Type::MainType::int64:     return "int64";
            case Type::MainType::float32:   return "float32";
            case Type::MainType::float64:   return "float64";
            case Type::MainType::string:    return "string";
            case Type::MainType::vector:
            case Type::MainType::primitiveArray:
            case Type::MainType::complexArray:
            case Type::MainType::object:
            default:                        return nullptr;
        }
    }

    Type typeFromPrimitiveName (std::string_view name)
    {
        if (name == "void")      return Type::createVoid();
        if (name == "bool")      return Type::createBool();
        if (name == "int32")     return Type::createInt32();
        if (name == "int64")     return Type::createInt64();
        if (name == "float32")   return Type::createFloat32();
        if (name == "float64")   return Type::createFloat64();
        if (name == "string")    return Type::createString();
        throwError ("Invalid type description");
    }

    // Accepts a count written as an integer or as a float, as long as it is whole and fits in
    // uint32_t: 3 and 3.0 give 3, while 2.5, -1 and 2^32 fail. The range tests come before the
    // cast in the same condition, so the cast never sees a value out of range.
    uint32_t readDescriptionCount (const ValueView& v)
    {
        check (v.isInt() || v.isFloat(), "Invalid type description");
        auto n = v.get<double>();
        check (n >= 0 && n <= static_cast<double> (std::numeric_limits<uint32_t>::max()) && n == static_cast<double> (static_cast<uint32_t> (n)),
               "Invalid type description");
        return static_cast<uint32_t> (n);
    }

    // Builds a Type from the object form that toValue writes. Each description has a "type" word
    // and, depending on the kind, an "element" and "size", a "types" list of element and size
    // groups, or a "class" name and a "members" object whose keys are the member names. Example:
    // {"type": "array", "element": {"type": "float32"}, "size": 4} gives a flat float32 array of
    // 4. depth bounds the recursion itself, before any builder sees the result.
    Type typeFromDescription (const ValueView& d, uint32_t depth)
    {
        check (depth < maxTypeNestingDepth, "Invalid type description");
        check (d.isObject() && d.hasObjectMember ("type") && d["type"].isString(), "Invalid type description");
        auto kind = d["type"].getString();

        if (kind == "vector")
        {
            check (d.hasObjectMember ("element") && d.hasObjectMember ("size"), "Invalid type description");
            auto element = typeFromDescription (d["element"], depth + 1);
            check (element.isPrimitive(), "Invalid type description");
            return Type::createVector (element, readDescriptionCount (d["size"]));
        }

        if (kind == "array")
        {
            if (d.hasObjectMember ("element"))
            {
                check (d.hasObjectMember ("size"), "Invalid type description");
                return Type::createArray (typeFromDescription (d["element"], depth + 1), readDescriptionCount (d["size"]));
            }

            // Without "element", an array is built group by group, and without "types" it stays
            // empty.
            auto t = Type::createEmptyArray();

            if (d.hasObjectMember ("types"))
            {
                auto groups = d["types"];
                check (groups.isArray(), "Invalid type description");

                for (auto group : groups)
                {
                    check (group.isObject() && group.hasObjectMember ("element") && group.hasObjectMember ("size"), "Invalid type description");
                    t.addArrayElements (typeFromDescription (group["element"], depth + 1), readDescriptionCount (group["size"]));
                }
            }

            return t;
        }

        if (kind == "object")
        {
            // A missing class reads as an unnamed class; a class that is present must be a string.
            auto className = d.hasObjectMember ("class") ? d["class"] : ValueView();
            check (className.isVoid() || className.isString(), "Invalid type description");
            auto t = Type::createObject (className.isString() ? className.getString() : std::string_view());

            if (d.hasObjectMember ("members"))
            {
                auto members = d["members"];
                check (members.isObject(), "Invalid type description");

                members.visitObjectMembers ([&] (std::string_view name, const ValueView& memberType)
                {
                    t.addObjectMember (name, typeFromDescription (memberType, depth + 1));
                });
            }

            return t;
        }

        // Any other "type" word must name a leaf type, or the description is refused.
        return typeFromPrimitiveName (kind);
    }
}

// Writes the description form that fromValue reads. A complex array keeps its groups as written,
// so a uniform one reads back as a complex array, which operator== still counts as equal to the
// flat form.
Value Type::toValue() const
{
    if (auto name = getPrimitiveName (mainType))
        return value::createObject ({}, "type", name);

    switch (mainType)
    {
        case MainType::vector:
            return value::createObject ({}, "type", "vector", "element", Type (elementTag).toValue(), "size", static_cast<int32_t> (numElements));

        case MainType::primitiveArray:
            return value::createObject ({}, "type", "array", "element", getPrimitiveArrayElementType().toValue(), "size", static_cast<int64_t> (numElements));

        case MainType::complexArray:
        {
            auto groups = value::createEmptyArray();

            for (auto& g : composite->groups)
                groups.addArrayElement (value::createObject ({}, "element", g.elementType.toValue(), "size", static_cast<int64_t> (g.repetitions)));

            return value::createObject ({}, "type", "array", "types", groups);
        }

        case MainType::object:
        {
            auto members = value::createObject ({});

            for (auto& m : composite->members)
                members.addMember (m.name, m.type.toValue());

            return value::createObject ({}, "type", "object", "class", composite->className, "members", members);
        }

        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:
            throwError ("Invalid type description");
    }
}

Type Type::fromValue (const ValueView& description)
{
    return typeFromDescription (description, 0);
}

//==============================================================================
ValueView::ValueView (Type t, void* d, StringDictionary* dictionary)
    : type (std::move (t)), data (static_cast<uint8_t*> (d)), stringDictionary (dictionary)
{
}

// Each getter checks for the exact type, with no conversion between widths, before it reads the
// bytes at data.
int32_t ValueView::getInt32() const
{
    check (type.isInt32(), "Value is not an int32");
    return readAs<int32_t>();
}

int64_t ValueView::getInt64() const
{
    check (type.isInt64(), "Value is not an int64");
    return readAs<int64_t>();
}

float ValueView::getFloat32() const
{
    check (type.isFloat32(), "Value is not a float32");
    return readAs<float>();
}

double ValueView::getFloat64() const
{
    check (type.isFloat64(), "Value is not a float64");
    return readAs<double>();
}

bool ValueView::getBool() const
{
    check (type.isBool(), "Value is not a bool");
    // Any non-zero byte reads as true; deserialised data only ever holds 0 or 1 here.
    return *data != 0;
}

// The handle is the raw 4 bytes in the data, and it only has meaning with the dictionary that
// issued it.
StringDictionary::Handle ValueView::getStringHandle() const
{
    check (type.isString(), "Value is not a string");
    return { readAs<uint32_t>() };
}

// Handle 0 gives an empty text.
std::string_view ValueView::getString() const
{
    check (stringDictionary != nullptr, "No string dictionary supplied");
    return stringDictionary->getStringForHandle (getStringHandle());
}

// Interns the text in this view's dictionary, then overwrites the 4 handle bytes; the string that
// the old handle named stays in the dictionary. memcpy is used because packed data has no padding,
// so a handle may sit at any offset.
void ValueView::setString (std::string_view text)
{
    check (type.isString(), "Value is not a string");
    check (stringDictionary != nullptr, "No string dictionary supplied");
    auto handle = stringDictionary->getHandleForString (text).handle;
    std::memcpy (data, &handle, sizeof (handle));
}

uint32_t ValueView::size() const
{
    return type.getNumElements();
}

// Objects are indexed by member position too. The result points into the same bytes and
// dictionary, so it can only be used while those exist.
ValueView ValueView::operator[] (uint32_t index) const
{
    if (type.isObject())
        return getObjectMemberAt (index).value;

    auto elementType = type.getArrayElementType (index);
    return ValueView (std::move (elementType), data + type.getElementOffset (index), stringDictionary);
}

ValueView ValueView::operator[] (size_t index) const
{
    check (index <= std::numeric_limits<uint32_t>::max(), "Index out of range");
    return operator[] (static_cast<uint32_t> (index));
}

// A missing member gives a default, empty view rather than an error.
ValueView ValueView::operator[] (std::string_view name) const
{
    auto index = type.getObjectMemberIndex (name);

    if (index < 0)
        return {};

    return getObjectMemberAt (static_cast<uint32_t> (index)).value;
}

bool ValueView::hasObjectMember (std::string_view name) const
{
    return type.getObjectMemberIndex (name) >= 0;
}

MemberNameAndValue ValueView::getObjectMemberAt (uint32_t index) const
{
    auto& member = type.getObjectMember (index);
    return { member.name, ValueView (member.type, data + type.getObjectMemberOffset (index), stringDictionary) };
}

namespace
{
    // Compares two views whose types are already known to be equal. Without strings the bytes
    // decide, so floats compare bit for bit: 0.0 and -0.0 differ, while a NaN equals itself when
    // its bits match. Two dictionaries can give the same text different handles, so strings
    // compare by text, and composites that hold strings recurse into their members or elements.
    bool contentsEqual (const ValueView& a, const ValueView& b)
    {
        auto& type = a.getType();

        // Zero-sized values, such as void or an empty array, have nothing to compare.
        if (type.getValueDataSize() == 0)
            return true;

        if (! type.usesStrings())
            return std::memcmp (a.getRawData(), b.getRawData(), type.getValueDataSize()) == 0;

        if (type.isString())
            return a.getString() == b.getString();

        if (type.isObject())
        {
            for (uint32_t i = 0; i < type.getNumObjectMembers(); ++i)
                if (! contentsEqual (a.getObjectMemberAt (i).value, b.getObjectMemberAt (i).value))
                    return false;

            return true;
        }

        // Only arrays that hold strings remain here, since vectors never hold strings; each
        // element is compared the same way.
        for (uint32_t i = 0; i < a.size(); ++i)
            if (! contentsEqual (a[i], b[i]))
                return false;

        return true;
    }
}

// The types are compared first, because contentsEqual assumes that both sides share one layout.
bool ValueView::operator== (const ValueView& other) const
{
    return type == other.type && contentsEqual (*this, other);
}

//==============================================================================
Value::Value()
{
    // Every constructor ends with attachView, so that the embedded view points at this object's
    // own bytes and dictionary and not at those of the Value it came from.
    attachView();
}

// Zero-filled: numbers read as 0, bools as false, and string handles as 0, the empty string.
Value::Value (const Type& t) : packedData (t.getValueDataSize(), 0)
{
    value.type = t;
    attachView();
}

// Copies the bytes, then rewrites each string handle so that it names the same text in this
// value's own new dictionary.
Value::Value (const ValueView& source) : packedData (source.getRawData(), source.getRawData() + source.getType().getValueDataSize())
{
    value.type = source.getType();
    attachView();
    importStrings (source, packedData.data());
}

// The dictionary is copied together with the bytes, so the handles keep their meaning without
// being moved.
Value::Value (const Value& other) : packedData (other.packedData), dictionary (other.dictionary)
{
    value.type = other.value.type;
    attachView();
}

// The moved-from value is left as a default value with no data, and its view is attached to its
// own members again.
Value::Value (Value&& other) noexcept
    : packedData (std::move (other.packedData)), dictionary (std::move (other.dictionary))
{
    value.type = std::move (other.value.type);
    attachView();
    other.value.type = Type();
    other.packedData.clear();
    other.attachView();
}

// Self-assignment is skipped; otherwise the bytes and the dictionary are copied together and the
// view is attached again.
Value& Value::operator= (const Value& other)
{
    if (this != &other)
    {
        packedData = other.packedData;
        dictionary = other.dictionary;
        value.type = other.value.type;
        attachView();
    }

    return *this;
}

Value& Value::operator= (Value&& other) noexcept
{
    if (this != &other)
    {
        packedData = std::move (other.packedData);
        dictionary = std::move (other.dictionary);
        value.type = std::move (other.value.type);
        attachView();
        other.value.type = Type();
        other.packedData.clear();
        other.attachView();
    }

    return *this;
}

Value& Value::operator= (const ValueView& source)
{
    // The source may point into this value, so build the copy before replacing anything.
    Value copy (source);
    return *this = std::move (copy);
}

Value::Value (bool v) : Value (Type::createBool())           { value.set (v); }
Value::Value (int32_t v) : Value (Type::createInt32())       { value.set (v); }
Value::Value (int64_t v) : Value (Type::createInt64())       { value.set (v); }
Value::Value (float v) : Value (Type::createFloat32())       { value.set (v); }
Value::Value (double v) : Value (Type::createFloat64())      { value.set (v); }
// The text is interned in the new value's own dictionary.
Value::Value (std::string_view text) : Value (Type::createString())   { value.setString (text); }

// Must be called after any change that can move packedData's buffer (copy, move, insert or
// resize), since the view holds a raw pointer into it.
void Value::attachView() noexcept
{
    value.data = packedData.data();
    value.stringDictionary = &dictionary;
}

// Rewrites each non-zero string handle in destination, replacing a handle from source's dictionary
// with one for the same text in this value's dictionary and interning the text there if needed.
// destination must hold bytes laid out as source's type; a handle of 0 stays 0, the empty string.
// Nothing is done when the source already uses this dictionary or holds no strings.
void Value::importStrings (const ValueView& source, uint8_t* destination)
{
    if (source.getDictionary() == &dictionary || ! source.getType().usesStrings())
        return;

    auto* sourceDictionary = source.getDictionary();

    source.getType().visitStringHandles (destination, [&] (uint8_t* handleBytes)
    {
        StringDictionary::Handle handle;
        std::memcpy (&handle.handle, handleBytes, sizeof (handle.handle));

        if (handle.handle == 0)
            return;

        // Checked only once a handle needs to be looked up, so a source that holds only empty
        // strings needs no dictionary.
        check (sourceDictionary != nullptr, "No string dictionary supplied");
        auto newHandle = dictionary.getHandleForString (sourceDictionary->getStringForHandle (handle));
        std::memcpy (handleBytes, &newHandle.handle, sizeof (newHandle.handle));
    });
}

// Appends source's bytes, with their string handles moved into this dictionary, at the end of
// packedData, which is where the next member or array element lies in the packed layout. The
// handles are rewritten in the temporary copy and never in the source.
void Value::appendData (const ValueView& source)
{
    auto size = source.getType().getValueDataSize();
    // The source may live inside packedData, which is about to move.
    std::vector<uint8_t> bytes (source.getRawData(), source.getRawData() + size);
    importStrings (ValueView (source.getType(), bytes.data(), source.getDictionary()), bytes.data());
    packedData.insert (packedData.end(), bytes.begin(), bytes.end());
    // insert may have reallocated the buffer.
    attachView();
}

// The data is appended before the type learns of the member and removed again if the type refuses
// it, so the byte count keeps matching getValueDataSize.
void Value::addMember (std::string_view name, const ValueView& memberValue)
{
    check (isObject(), "This type is not an object");
    auto memberType = memberValue.getType();
    auto oldSize = packedData.size();
    appendData (memberValue);

    try
    {
        value.type.addObjectMember (name, memberType);
    }
    catch (...)
    {
        // Past a limit, or a bad name: leave the object as it was.
        packedData.resize (oldSize);
        attachView();
        throw;
    }
}

// Replaces a member's value in place when the new value has the same type and rebuilds the object
// otherwise; a name that is not present is added at the end. When names repeat, only the first
// member with the name is replaced.
void Value::setMember (std::string_view name, const ValueView& memberValue)
{
    auto index = value.type.getObjectMemberIndex (name);

    if (index < 0)
        return addMember (name, memberValue);

    auto i = static_cast<uint32_t> (index);

    if (value.type.getObjectMember (i).type == memberValue.getType())
    {
        auto size = memberValue.getType().getValueDataSize();
        // Copied out before the handles are rewritten, so the source is never changed, and a
        // source that lies inside this value is read before it is overwritten.
        std::vector<uint8_t> bytes (memberValue.getRawData(), memberValue.getRawData() + size);
        importStrings (ValueView (memberValue.getType(), bytes.data(), memberValue.getDictionary()), bytes.data());
        std::copy (bytes.begin(), bytes.end(), packedData.begin() + static_cast<std::ptrdiff_t> (value.type.getObjectMemberOffset (i)));
        return;
    }

    // A member of a different layout: rebuild the object with the members in their old order.
    Value rebuilt (Type::createObject (getObjectClassName()));

    for (uint32_t m = 0; m < size(); ++m)
    {
        auto member = getObjectMemberAt (m);
        // rebuilt has its own dictionary, so each member's strings are moved into it and strings
        // that no member uses any more are left behind.
        rebuilt.addMember (member.name, m == i ? memberValue : member.value);
    }

    *this = std::move (rebuilt);
}

// Appends one element. A vector takes only a leaf of its own element type, while an array accepts
// any type and may turn from flat into complex as it grows. If the type update fails, the appended
// bytes are cut off again.
void Value::addArrayElement (const ValueView& element)
{
    check (isArray() || isVector(), "Value is not an array or vector");
    auto elementType = element.getType();

    if (isVector())
        check (elementType.isPrimitive() && Type (value.type.getElementType()) == elementType,
               "Cannot add an element of a different type to a vector");

    auto oldSize = packedData.size();
    appendData (element);

    try
    {
        value.type.addArrayElements (elementType, 1);
    }
    catch (...)
    {
        packedData.resize (oldSize);
        attachView();
        throw;
    }
}

//==============================================================================
void SerialisedData::write (const void* source, size_t numBytes)
{
    auto* bytes = static_cast<const uint8_t*> (source);
    data.insert (data.end(), bytes, bytes + numBytes);
}

SerialisedData ValueView::serialise() const
{
    SerialisedData d;
    detail::writeSerialised (*this, d);
    return d;
}

// Keeps the binary format in one place. writeType writes a tag byte for each type followed by its
// details, and write adds a varint byte count, the packed bytes, and the string block with its
// size. The Reader reverses these steps one at a time: it checks every count against the input
// that is left and rebuilds types through the public builders, so the same limits apply.
struct Serialiser
{
    static constexpr const char* error = "Invalid serialised value data";

    //==============================================================================
    static void writeVarint (SerialisedData& out, uint64_t n)
    {
        // Every size in the format fits in 32 bits, so a number takes at most five bytes.
        check (n <= std::numeric_limits<uint32_t>::max(), "Value is too large to serialise");

        // Seven bits per byte, lowest first, with the top bit marking that more bytes follow: 300
        // is written as 0xAC 0x02, and 0 as a single zero byte.
        do
        {
            auto byte = static_cast<uint8_t> (n & 0x7f);
            n >>= 7;

            if (n != 0)
                byte |= 0x80;

            out.data.push_back (byte);
        }
        while (n != 0);
    }

    // Texts are length-prefixed and written without a NUL.
    static void writeText (SerialisedData& out, std::string_view text)
    {
        writeVarint (out, text.size());
        out.write (text.data(), text.size());
    }

    // Each type starts with its MainType value as one byte. A flat array writes its element either
    // as a leaf tag or as the vector tag, the element tag and the vector size, the same bytes a
    // vector type gets, and then its count.
    static void writeType (SerialisedData& out, const Type& t)
    {
        out.data.push_back (static_cast<uint8_t> (t.mainType));

        switch (t.mainType)
        {
            case Type::MainType::vector:
                out.data.push_back (static_cast<uint8_t> (t.elementTag));
                writeVarint (out, t.numElements);
                return;

            case Type::MainType::primitiveArray:
                if (t.vectorSize != 0)
                {
                    out.data.push_back (static_cast<uint8_t> (Type::MainType::vector));
                    out.data.push_back (static_cast<uint8_t> (t.elementTag));
                    writeVarint (out, t.vectorSize);
                }
                else
                {
                    out.data.push_back (static_cast<uint8_t> (t.elementTag));
                }

                writeVarint (out, t.numElements);
                return;

            case Type::MainType::complexArray:
                // Groups are written in order as their repetitions and then their element type, so
                // the reader can rebuild them with addArrayElements.
                writeVarint (out, t.composite->groups.size());

                for (auto& g : t.composite->groups)
                {
                    writeVarint (out, g.repetitions);
                    writeType (out, g.elementType);
                }

                return;

            case Type::MainType::object:
                writeText (out, t.composite->className);
                writeVarint (out, t.composite->members.size());

                for (auto& m : t.composite->members)
                {
                    writeText (out, m.name);
                    writeType (out, m.type);
                }

                return;

            case Type::MainType::void_:
            case Type::MainType::boolean:
            case Type::MainType::int32:
            case Type::MainType::int64:
            case Type::MainType::float32:
            case Type::MainType::float64:
            case Type::MainType::string:
            default:
                return;
        }
    }

    static void write (const ValueView& source, SerialisedData& out)
    {
        // A copy re-homes the strings into one fresh dictionary that holds only what this value uses.
        Value copy (source);
        writeType (out, copy.getType());
        writeVarint (out, copy.getRawDataSize());
        out.write (copy.getRawData(), copy.getRawDataSize());
        // The dictionary's raw block, NUL-terminated strings back to back, is written unchanged;
        // the reader passes it to setRawData.
        auto& strings = copy.getDictionary().getRawData();
        writeVarint (out, strings.size());
        out.write (strings.data(), strings.size());
    }

    //==============================================================================
    struct Reader
    {
        // input.start is advanced as bytes are consumed; the InputData here is the copy made by
        // Value::deserialise.
        InputData& input;

        size_t remaining() const    { return static_cast<size_t> (input.end - input.start); }

        uint8_t readByte()
        {
            check (input.start < input.end, error);
            return *input.start++;
        }

        // Reads at most five bytes, with shifts of 0 to 28; a fifth byte with its top bit set, or
        // a value past 32 bits, fails. The uint64_t accumulator holds up to 35 bits, so the range
        // check sees the true value.
        uint32_t readVarint()
        {
            uint64_t result = 0;

            for (int shift = 0; shift < 35; shift += 7)
            {
                auto byte = readByte();
                result |= static_cast<uint64_t> (byte & 0x7f) << shift;

                if ((byte & 0x80) == 0)
                {
                    check (result <= std::numeric_limits<uint32_t>::max(), error);
                    return static_cast<uint32_t> (result);
                }
            }

            throwError (error);
        }

        // The text points into the input buffer and is not a copy; the builders it is passed to
        // copy it into their own strings.
        std::string_view readText()
        {
            auto length = readVarint();
            check (length <= remaining(), error);
            std::string_view text (reinterpret_cast<const char*> (input.start), length);
            input.start += length;
            return text;
        }

        // Accepts the tags from boolean to string inclusive, the range of leaf kinds that hold
        // data.
        static bool isPrimitiveOrString (uint8_t tag)
        {
            return tag >= static_cast<uint8_t> (Type::MainType::boolean) && tag <= static_cast<uint8_t> (Type::MainType::string);
        }

        // The type builders apply every limit; all this adds is the bound on recursion, checked
        // before going deeper. No count is trusted for an allocation: each group and member
        // takes at least two bytes, so forged counts run out of input.
        Type readType (uint32_t depth)
        {
            auto tag = readByte();

            // Tags up to string are leaf types with nothing after them, as writeType writes them;
            // they need no depth check because they do not recurse.
            if (tag <= static_cast<uint8_t> (Type::MainType::string))
                return Type (static_cast<Type::MainType> (tag));

            check (depth < maxTypeNestingDepth, error);

            switch (static_cast<Type::MainType> (tag))
            {
                case Type::MainType::vector:
                {
                    auto elementTag = readByte();
                    // A vector's element must have a leaf tag other than string, matching what
                    // createVector accepts.
                    check (isPrimitiveOrString (elementTag) && elementTag != static_cast<uint8_t> (Type::MainType::string), error);
                    return Type::createVector (Type (static_cast<Type::MainType> (elementTag)), readVarint());
                }

                case Type::MainType::primitiveArray:
                {
                    auto elementTag = readByte();
                    Type elementType;

                    if (elementTag == static_cast<uint8_t> (Type::MainType::vector))
                    {
                        auto vectorElementTag = readByte();
                        check (isPrimitiveOrString (vectorElementTag) && vectorElementTag != static_cast<uint8_t> (Type::MainType::string), error);
                        auto vectorSize = readVarint();
                        // writeType never writes a zero size here, and createArray would make a
                        // complex array from an empty vector element.
                        check (vectorSize != 0, error);
                        elementType = Type::createVector (Type (static_cast<Type::MainType> (vectorElementTag)), vectorSize);
                    }
                    else
                    {
                        check (isPrimitiveOrString (elementTag), error);
                        elementType = Type (static_cast<Type::MainType> (elementTag));
                    }

                    // createArray applies the size limits to the count that is read.
                    return Type::createArray (elementType, readVarint());
                }

                case Type::MainType::complexArray:
                {
                    auto t = Type::createEmptyArray();
                    auto numGroups = readVarint();

                    for (uint32_t i = 0; i < numGroups; ++i)
                    {
                        auto repetitions = readVarint();
                        // Repeated adjacent element types are merged by addArrayElements, just as
                        // when the array was first built.
                        t.addArrayElements (readType (depth + 1), repetitions);
                    }

                    return t;
                }

                case Type::MainType::object:
                {
                    auto t = Type::createObject (readText());
                    auto numMembers = readVarint();

                    for (uint32_t i = 0; i < numMembers; ++i)
                    {
                        auto name = readText();
                        t.addObjectMember (name, readType (depth + 1));
                    }

                    return t;
                }

                case Type::MainType::void_:
                case Type::MainType::boolean:
                case Type::MainType::int32:
                case Type::MainType::int64:
                case Type::MainType::float32:
                case Type::MainType::float64:
                case Type::MainType::string:
                default:
                    throwError (error);
            }
        }
    };

    // Reads the type, then requires the byte count to match that type's size exactly, so every
    // view into the result stays inside its data. The string block is checked so that each handle
    // in the data is 0 or points at the first byte of a string in the block. Only then is the
    // block adopted with setRawData, which also checks its UTF-8.
    static Value readValue (InputData& input)
    {
        Reader reader { input };

        auto type = reader.readType (0);
        auto dataSize = reader.readVarint();
        check (dataSize <= reader.remaining() && dataSize == type.getValueDataSize(), error);

        Value result (type);
        std::copy (input.start, input.start + dataSize, result.packedData.begin());
        input.start += dataSize;

        auto* data = result.packedData.data();
        // Bool bytes must be 0 or 1, so that the byte comparison in contentsEqual agrees with
        // getBool.
        auto checkBool = [data] (size_t offset) { check (data[offset] <= 1, error); };
        type.visitLeafOffsets (Type::MainType::boolean, 0, checkBool);

        auto dictionarySize = reader.readVarint();
        check (dictionarySize <= reader.remaining(), error);
        std::vector<char> strings (input.start, input.start + dictionarySize);
        check (strings.empty() || strings.back() == 0, error);

        type.visitStringHandles (data, [&] (uint8_t* handleBytes)
        {
            uint32_t handle;
            std::memcpy (&handle, handleBytes, sizeof (handle));
            // Handle h names offset h - 1, so it is a string start when h is 1 or when the byte at
            // h - 2 is the NUL before it. With the block "ab", NUL, "cd", NUL, handles 1 and 4
            // pass, while 2, 5, 6 and 7 fail.
            check (handle == 0 || (handle <= strings.size() && (handle == 1 || strings[handle - 2] == 0)), error);
        });

        result.dictionary.setRawData (std::move (strings));
        input.start += dictionarySize;
        return result;
    }

    // Any Error from the builders or from the checks becomes one corrupt-data error; exceptions of
    // other types pass through unchanged.
    static Value read (InputData& input)
    {
        // A null start is refused even when end is also null.
        check (input.start != nullptr && input.end >= input.start, error);

        // The builders' own errors (limits, names, strings) all mean corrupt data here.
        try
        {
            return readValue (input);
        }
        catch (const Error&)
        {
            throwError (error);
        }
    }
};

void detail::writeSerialised (const ValueView& v, SerialisedData& out)
{
    Serialiser::write (v, out);
}

Value Value::deserialise (InputData& input)
{
    // Only advance the caller's position once the whole value has been read successfully.
    auto copy = input;
    auto result = Serialiser::read (copy);
    input = copy;
    return result;
}

// The whole buffer must hold exactly one value: bytes left after it count as corrupt data, while
// the InputData form leaves them for the caller to read next.
Value Value::deserialise (const void* data, size_t size)
{
    InputData input { static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size };
    auto result = deserialise (input);
    check (input.start == input.end, Serialiser::error);
    return result;
}

} // namespace vesper::value

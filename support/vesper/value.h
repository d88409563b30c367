#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/*
    A typed dynamic value.

    A Type describes the layout; the data of a value of that type is one packed block of
    bytes, little-endian, with no padding or alignment anywhere:

        void      0 bytes                 int32 / float32   4 bytes
        bool      1 byte (0 or 1)         int64 / float64   8 bytes
        string    4 bytes: a handle into a StringDictionary (0 is the empty string); dictionaries
                  hold NUL-terminated UTF-8, so a string holds no NUL character: text holding
                  one is refused rather than cut short, and every string reads back whole
        vector    n packed elements of one primitive type (numbers or bool)
        array     its elements packed one after another; a "primitive array" has n elements
                  of one primitive or vector type, a "complex array" is a list of groups
                  (repetition count, element type) and may mix any types
        object    a class name (part of the type, not the data) and ordered named members,
                  whose data are packed one after another; class and member names are UTF-8
                  without NUL characters

    Limits, the same for every value however it is made (built in code, parsed from JSON, read
    from a type description or deserialised), so that anything the library makes can be
    serialised and read back, and nothing read from outside can grow past them:
        - the data of a value is at most maxValueDataSize bytes (1 GiB);
        - arrays, vectors and objects nest at most maxTypeNestingDepth (256) deep, counting a
          primitive array of vectors as two levels;
        - an array or vector has fewer than 2^32 elements;
        - at most maxEmptyElements (65,536) elements, counting every repetition, hold no data at
          all: voids, and vectors, arrays and objects with nothing in them. The binary form
          writes a run of such elements in a few bytes, so this bounds what a small input can
          expand to: every other element holds at least one byte of the input's data.
    Building a type past them throws Error ("Value is too large", "Value is nested too deeply",
    "Value has too many elements"); a name that is not UTF-8 or holds a NUL throws
    "Invalid object member or class name", a string that is not UTF-8 "String is not valid UTF-8",
    and a string that holds a NUL "String contains a NUL character".

    Value owns its type, data and string dictionary; ValueView is a non-owning view of a type
    over bytes and a dictionary that live elsewhere (another value, a performer's buffer...).

    Binary serialisation, the one place where it is described:

        serialised  := type, varint dataSize, data[dataSize], varint dictionarySize, dictionary
        type        := u8 tag, then by tag:
                         0 void, 1 bool, 2 int32, 3 int64, 4 float32, 5 float64, 6 string: nothing
                         7 vector:          u8 element tag (1..5), varint count
                         8 primitive array: u8 element tag (1..6) or 7 followed by u8 element tag
                                            and varint vector size (not 0), then varint count
                         9 complex array:   varint group count, per group: varint repetitions, type
                        10 object:          text className, varint member count,
                                            per member: text name, type
        text        := varint length, bytes
        varint      := unsigned LEB128, at most 5 bytes, value < 2^32
        data        := the packed bytes above; every bool byte is 0 or 1, and every string handle
                       is 0 (empty) or 1 + the offset of a string's first byte in the dictionary
        dictionary  := NUL-terminated UTF-8 strings, one after another

    Deserialising checks everything it reads against the end of the input and throws
    Error ("Invalid serialised value data") for truncated or corrupt input: unknown tags,
    over-long varints, a type past the limits above, names that are not UTF-8 or hold a NUL,
    a data size that disagrees with the type, bool bytes other than 0 and 1, handles that do
    not point at the start of a string, a dictionary that is not NUL-terminated UTF-8. It never
    reads out of bounds, and since the data must be present in the input, n bytes of input
    make a value of at most n bytes of data and maxEmptyElements elements without data.
*/
namespace vesper::value
{

static_assert (std::endian::native == std::endian::little, "the packed layout is written with native byte order");

class Type;
class ValueView;
class Value;

/// The exception thrown by every operation of this module; what() is a fixed text.
struct Error  : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// Throws an Error with the given fixed text.
[[noreturn]] void throwError (const char* message);

/// Throws an Error with the given text when the condition is false.
inline void check (bool condition, const char* message)
{
    if (! condition)
        throwError (message);
}

/// Arrays, vectors and objects nest at most this deep, in every value (see the limits above).
static constexpr uint32_t maxTypeNestingDepth = 256;
/// The largest data of any value, in bytes.
static constexpr uint64_t maxValueDataSize = uint64_t (1) << 30;
/// The most elements without any data (voids, empty vectors, arrays and objects) in one value.
static constexpr uint64_t maxEmptyElements = uint64_t (1) << 16;

//==============================================================================
/// Maps strings to the 32-bit handles that string values store in their packed data.
struct StringDictionary
{
    /// A string's handle; 0 always stands for the empty string.
    struct Handle
    {
        uint32_t handle = 0;
        bool operator== (const Handle&) const = default;
    };

    virtual ~StringDictionary() = default;

    /// Returns the handle of a text, adding the text if the dictionary lacks it; a text that
    /// holds a NUL cannot be stored, and throws Error ("String contains a NUL character").
    virtual Handle getHandleForString (std::string_view text) = 0;
    /// Returns the text of a handle.
    virtual std::string_view getStringForHandle (Handle handle) const = 0;
};

/// A dictionary that stores its strings NUL-terminated in one block; a handle is 1 + offset.
struct SimpleStringDictionary  : public StringDictionary
{
    Handle getHandleForString (std::string_view text) override;
    std::string_view getStringForHandle (Handle handle) const override;

    /// Removes every string.
    void clear();
    /// Returns the stored block: the strings, each followed by a NUL.
    const std::vector<char>& getRawData() const noexcept      { return strings; }
    /// Replaces the contents with a block of NUL-terminated UTF-8 strings (as from getRawData).
    void setRawData (std::vector<char> newData);

private:
    std::vector<char> strings;
    std::vector<uint32_t> index;   // hash table of 1 + offset (0 = free slot), a power of two long
    size_t numIndexed = 0;

    std::string_view stringAt (uint32_t offset) const;
    uint32_t& findSlot (std::string_view text);
    void addToIndex (uint32_t offset);
};

//==============================================================================
/// A member of an object type: its name and type.
struct MemberNameAndType;
/// A member of an object value: its name and a view of its value.
struct MemberNameAndValue;

/// Describes the kind and layout of a value.
class Type
{
public:
    /// The kinds of type; the numbers are the tags of the serialised form.
    enum class MainType : uint8_t
    {
        void_ = 0, boolean = 1, int32 = 2, int64 = 3, float32 = 4, float64 = 5, string = 6,
        vector = 7, primitiveArray = 8, complexArray = 9, object = 10
    };

    /// Makes a void type.
    Type() = default;
    Type (const Type&) = default;
    Type (Type&&) noexcept = default;
    Type& operator= (const Type&) = default;
    Type& operator= (Type&&) noexcept = default;

    /// Makes a void type.
    static Type createVoid()                                    { return Type (MainType::void_); }
    /// Makes a bool type.
    static Type createBool()                                    { return Type (MainType::boolean); }
    /// Makes an int32 type.
    static Type createInt32()                                   { return Type (MainType::int32); }
    /// Makes an int64 type.
    static Type createInt64()                                   { return Type (MainType::int64); }
    /// Makes a float32 type.
    static Type createFloat32()                                 { return Type (MainType::float32); }
    /// Makes a float64 type.
    static Type createFloat64()                                 { return Type (MainType::float64); }
    /// Makes a string type.
    static Type createString()                                  { return Type (MainType::string); }
    /// Makes the type matching a C++ primitive (bool, int32_t, int64_t, float, double).
    template <typename Primitive> static Type createPrimitive();
    /// Makes a vector of numElements elements of a primitive type (bool or a number).
    static Type createVector (const Type& elementType, uint32_t numElements);
    /// Makes a vector of numElements elements of a C++ primitive type.
    template <typename Primitive> static Type createVector (uint32_t numElements)   { return createVector (createPrimitive<Primitive>(), numElements); }
    /// Makes an array of numElements elements of one type.
    static Type createArray (const Type& elementType, uint32_t numElements);
    /// Makes an array of numElements elements of a C++ primitive type.
    template <typename Primitive> static Type createArray (uint32_t numElements)    { return createArray (createPrimitive<Primitive>(), numElements); }
    /// Makes an array with no elements, to which elements of any type can be added.
    static Type createEmptyArray();
    /// Makes an object type with a class name (which may be empty) and no members.
    static Type createObject (std::string_view className);

    /// Returns the kind of this type.
    MainType getMainType() const noexcept                       { return mainType; }
    bool isVoid() const noexcept                                { return mainType == MainType::void_; }
    bool isBool() const noexcept                                { return mainType == MainType::boolean; }
    bool isInt32() const noexcept                               { return mainType == MainType::int32; }
    bool isInt64() const noexcept                               { return mainType == MainType::int64; }
    bool isInt() const noexcept                                 { return isInt32() || isInt64(); }
    bool isFloat32() const noexcept                             { return mainType == MainType::float32; }
    bool isFloat64() const noexcept                             { return mainType == MainType::float64; }
    bool isFloat() const noexcept                               { return isFloat32() || isFloat64(); }
    /// True for bool and the four number types.
    bool isPrimitive() const noexcept                           { return isPrimitiveTag (mainType); }
    bool isString() const noexcept                              { return mainType == MainType::string; }
    bool isVector() const noexcept                              { return mainType == MainType::vector; }
    /// True for both kinds of array.
    bool isArray() const noexcept                               { return mainType == MainType::primitiveArray || mainType == MainType::complexArray; }
    /// True for an array whose elements all have one type (every primitive array, and complex ones that happen to be).
    bool isUniformArray() const;
    bool isObject() const noexcept                              { return mainType == MainType::object; }

    /// Returns the number of elements of a vector or array, or members of an object.
    uint32_t getNumElements() const;
    /// Returns the element type of a vector or a uniform array.
    Type getElementType() const;
    /// Returns the type of one element of a vector or array ("Index out of range" past the end).
    Type getArrayElementType (uint32_t index) const;

    /// Returns the class name of an object type.
    std::string_view getObjectClassName() const;
    /// True if this is an object type with the given class name.
    bool isObjectWithClassName (std::string_view className) const;
    /// Returns the number of members of an object type.
    uint32_t getNumObjectMembers() const;
    /// Returns one member of an object type.
    const MemberNameAndType& getObjectMember (uint32_t index) const;
    /// Returns the index of the member with this name, or -1.
    int getObjectMemberIndex (std::string_view name) const;
    /// Adds a member to an object type (a name that exists already is not checked for).
    void addObjectMember (std::string_view name, const Type& memberType);

    /// Appends numElements elements of a type to an array or vector type.
    void addArrayElements (const Type& elementType, uint32_t numElements);

    /// Returns the number of bytes of a value of this type.
    size_t getValueDataSize() const;
    /// True if values of this type contain string handles.
    bool usesStrings() const;
    /// Returns the byte offset of an element of a vector or array, with its type.
    size_t getElementOffset (uint32_t index) const;
    /// Returns the byte offset of a member of an object.
    size_t getObjectMemberOffset (uint32_t index) const;

    /// Equal kinds and layouts; arrays compare element by element, objects by class name and members.
    bool operator== (const Type&) const;
    bool operator!= (const Type& other) const                   { return ! operator== (other); }

    /// Returns a value that describes this type, e.g. {"type": "vector", "element": {"type": "float32"}, "size": 2};
    /// "Value is nested too deeply" when the description, which nests two or three levels per level
    /// of the type, would pass the nesting limit.
    Value toValue() const;
    /// Reads a type from a description made by toValue ("Invalid type description" if it cannot,
    /// or the error of a limit that the type would pass).
    static Type fromValue (const ValueView& description);

    /// Calls visitor (handleBytes) for every string handle in data of this type.
    template <typename Visitor> void visitStringHandles (uint8_t* data, Visitor&& visitor) const;
    /// Calls visitor (size_t offset) for the offset of every primitive or string of one kind in data of this type.
    template <typename Visitor> void visitLeafOffsets (MainType kind, size_t base, Visitor& visitor) const;

private:
    struct Composite;
    friend struct Serialiser;

    MainType mainType = MainType::void_;
    MainType elementTag = MainType::void_;   // vector/primitive array: primitive element type
    uint32_t vectorSize = 0;                 // primitive array of vectors: elements per vector (never 0), else 0
    uint32_t numElements = 0;                // vector/primitive array
    std::shared_ptr<const Composite> composite;   // complex array or object, shared until changed

    explicit Type (MainType t) noexcept : mainType (t) {}
    Composite& getMutableComposite();
    Type getPrimitiveArrayElementType() const;
    const auto& findGroup (uint32_t index) const;

    // Totals that the limits apply to; all O(1), composites keep theirs up to date.
    uint32_t getNestingDepth() const noexcept;
    uint64_t getNumEmptyElements() const noexcept;
    uint32_t getLeafKinds() const noexcept;

    static bool isPrimitiveTag (MainType t) noexcept   { return t >= MainType::boolean && t <= MainType::float64; }
    static uint32_t leafBit (MainType t) noexcept      { return 1u << static_cast<uint32_t> (t); }
    static size_t getPrimitiveSize (MainType) noexcept;
};

struct MemberNameAndType
{
    std::string name;
    Type type;
};

//==============================================================================
/// The bytes of a serialised value (see the layout at the top of this file).
struct SerialisedData
{
    std::vector<uint8_t> data;

    /// Appends bytes.
    void write (const void* source, size_t numBytes);
};

/// The unread part of some serialised data; reading advances start.
struct InputData
{
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
};

//==============================================================================
/// A non-owning view of a typed value: a type, a pointer to its packed data and the string
/// dictionary its string handles belong to.
class ValueView
{
public:
    /// A void view, with no data and no dictionary.
    ValueView() = default;
    /// A view of data laid out as the given type.
    ValueView (Type type, void* data, StringDictionary* dictionary);

    /// Returns the type.
    const Type& getType() const noexcept                        { return type; }
    bool isVoid() const noexcept                                { return type.isVoid(); }
    bool isBool() const noexcept                                { return type.isBool(); }
    bool isInt32() const noexcept                               { return type.isInt32(); }
    bool isInt64() const noexcept                               { return type.isInt64(); }
    bool isInt() const noexcept                                 { return type.isInt(); }
    bool isFloat32() const noexcept                             { return type.isFloat32(); }
    bool isFloat64() const noexcept                             { return type.isFloat64(); }
    bool isFloat() const noexcept                               { return type.isFloat(); }
    bool isPrimitive() const noexcept                           { return type.isPrimitive(); }
    bool isString() const noexcept                              { return type.isString(); }
    bool isVector() const noexcept                              { return type.isVector(); }
    bool isArray() const noexcept                               { return type.isArray(); }
    bool isObject() const noexcept                              { return type.isObject(); }

    /// Returns the int32 ("Value is not an int32" for any other type).
    int32_t getInt32() const;
    /// Returns the int64 ("Value is not an int64" for any other type).
    int64_t getInt64() const;
    /// Returns the float32 ("Value is not a float32" for any other type).
    float getFloat32() const;
    /// Returns the float64 ("Value is not a float64" for any other type).
    double getFloat64() const;
    /// Returns the bool ("Value is not a bool" for any other type).
    bool getBool() const;
    /// Returns the text of a string ("No string dictionary supplied" without a dictionary, else "Value is not a string").
    std::string_view getString() const;
    /// Returns the handle of a string ("Value is not a string" for any other type).
    StringDictionary::Handle getStringHandle() const;

    /// Returns the value as T. For a number or bool T: numbers and bools convert (floats saturate
    /// into integer ranges and NaN becomes 0; bool means non-zero), a string converts when its whole
    /// text is a decimal number (or, for bool, "true" or "false"), and anything else fails with
    /// "Cannot convert this value to a numeric type". For std::string or std::string_view T the
    /// value must be a string.
    template <typename T> T get() const;
    /// Like get, but gives defaultValue where get would fail (a void view included).
    template <typename T> T getWithDefault (T defaultValue) const;
    /// Gives the text of a string, or defaultValue for anything else.
    std::string getWithDefault (const char* defaultValue) const;

    /// Overwrites the data of a value of the same primitive type ("Cannot convert..." if not).
    template <typename T> void set (T newValue);
    /// Overwrites the handle of a string value, adding the text to the dictionary.
    void setString (std::string_view text);

    /// Returns the number of elements of a vector or array, or members of an object.
    uint32_t size() const;
    /// Returns a view of an element of a vector or array.
    ValueView operator[] (uint32_t index) const;
    ValueView operator[] (int index) const                      { return operator[] (static_cast<uint32_t> (index)); }
    ValueView operator[] (size_t index) const;
    /// Returns a view of a member of an object, or a void view if there is no such member.
    ValueView operator[] (std::string_view name) const;
    ValueView operator[] (const char* name) const               { return operator[] (std::string_view (name)); }
    ValueView operator[] (const std::string& name) const        { return operator[] (std::string_view (name)); }

    /// True if this object has a member of that name ("This type is not an object" if not an object).
    bool hasObjectMember (std::string_view name) const;
    /// Returns a member of an object by index.
    MemberNameAndValue getObjectMemberAt (uint32_t index) const;
    /// Returns the class name of an object.
    std::string_view getObjectClassName() const                 { return type.getObjectClassName(); }
    /// True if this is an object with that class name.
    bool isObjectWithClassName (std::string_view name) const    { return type.isObjectWithClassName (name); }
    /// Calls visitor (std::string_view name, const ValueView& value) for each member in order.
    template <typename Visitor> void visitObjectMembers (Visitor&& visitor) const;

    /// Iterates the elements of a vector or array.
    struct Iterator
    {
        const ValueView* parent;
        uint32_t index;

        ValueView operator*() const                             { return (*parent)[index]; }
        Iterator& operator++()                                  { ++index; return *this; }
        bool operator== (const Iterator& other) const           { return index == other.index; }
        bool operator!= (const Iterator& other) const           { return index != other.index; }
    };

    /// Returns an iterator at the first element of a vector or array.
    Iterator begin() const                                      { return { this, 0 }; }
    /// Returns an iterator past the last element of a vector or array.
    Iterator end() const                                        { return { this, size() }; }

    /// Returns the packed data.
    uint8_t* getRawData() const noexcept                        { return data; }
    /// Points the view at other bytes laid out as its type.
    void setRawData (void* newData) noexcept                    { data = static_cast<uint8_t*> (newData); }
    /// Returns the string dictionary (may be null).
    StringDictionary* getDictionary() const noexcept            { return stringDictionary; }
    /// Sets the string dictionary.
    void setDictionary (StringDictionary* d) noexcept           { stringDictionary = d; }

    /// Equal types and equal contents (numbers by their bytes, strings by their texts).
    bool operator== (const ValueView&) const;
    bool operator!= (const ValueView& other) const              { return ! operator== (other); }

    /// Writes the serialised form (type, data, strings) to a stream with write (const void*, size_t).
    template <typename OutputStream> void serialise (OutputStream& out) const;
    /// Returns the serialised form.
    SerialisedData serialise() const;

private:
    friend class Value;

    Type type;
    uint8_t* data = nullptr;
    StringDictionary* stringDictionary = nullptr;

    template <typename T> T readAs() const                      { T v; std::memcpy (&v, data, sizeof (T)); return v; }
    template <typename Target> Target castTo (bool& ok) const;
};

struct MemberNameAndValue
{
    std::string_view name;
    ValueView value;
};

//==============================================================================
/// An owning value: its type, packed data and string dictionary.
class Value
{
public:
    /// A void value.
    Value();
    /// A value of the given type with all bytes zero (numbers 0, strings empty).
    explicit Value (const Type& type);
    /// A deep copy of a view, its strings copied into this value's own dictionary.
    Value (const ValueView& source);
    Value (const Value&);
    Value (Value&&) noexcept;
    Value& operator= (const Value&);
    Value& operator= (Value&&) noexcept;
    Value& operator= (const ValueView&);
    ~Value() = default;

    Value (bool v);
    Value (int32_t v);
    Value (int64_t v);
    Value (float v);
    Value (double v);
    Value (std::string_view text);
    Value (const std::string& text)                             : Value (std::string_view (text)) {}
    Value (const char* text)                                    : Value (std::string_view (text)) {}

    /// Returns the view of this value, valid until the value changes or goes away.
    const ValueView& getView() const noexcept                   { return value; }
    /// Returns the view of this value, through which its data can be changed in place.
    ValueView& getViewReference() noexcept                      { return value; }
    operator const ValueView&() const noexcept                  { return value; }

    const Type& getType() const noexcept                        { return value.getType(); }
    bool isVoid() const noexcept                                { return value.isVoid(); }
    bool isBool() const noexcept                                { return value.isBool(); }
    bool isInt32() const noexcept                               { return value.isInt32(); }
    bool isInt64() const noexcept                               { return value.isInt64(); }
    bool isInt() const noexcept                                 { return value.isInt(); }
    bool isFloat32() const noexcept                             { return value.isFloat32(); }
    bool isFloat64() const noexcept                             { return value.isFloat64(); }
    bool isFloat() const noexcept                               { return value.isFloat(); }
    bool isPrimitive() const noexcept                           { return value.isPrimitive(); }
    bool isString() const noexcept                              { return value.isString(); }
    bool isVector() const noexcept                              { return value.isVector(); }
    bool isArray() const noexcept                               { return value.isArray(); }
    bool isObject() const noexcept                              { return value.isObject(); }

    int32_t getInt32() const                                    { return value.getInt32(); }
    int64_t getInt64() const                                    { return value.getInt64(); }
    float getFloat32() const                                    { return value.getFloat32(); }
    double getFloat64() const                                   { return value.getFloat64(); }
    bool getBool() const                                        { return value.getBool(); }
    std::string_view getString() const                          { return value.getString(); }
    template <typename T> T get() const                         { return value.get<T>(); }
    template <typename T> T getWithDefault (T defaultValue) const { return value.getWithDefault<T> (defaultValue); }
    std::string getWithDefault (const char* defaultValue) const { return value.getWithDefault (defaultValue); }

    uint32_t size() const                                       { return value.size(); }
    ValueView operator[] (uint32_t index) const                 { return value[index]; }
    ValueView operator[] (int index) const                      { return value[index]; }
    ValueView operator[] (size_t index) const                   { return value[index]; }
    ValueView operator[] (std::string_view name) const          { return value[name]; }
    ValueView operator[] (const char* name) const               { return value[name]; }
    ValueView operator[] (const std::string& name) const        { return value[name]; }
    bool hasObjectMember (std::string_view name) const          { return value.hasObjectMember (name); }
    MemberNameAndValue getObjectMemberAt (uint32_t index) const { return value.getObjectMemberAt (index); }
    std::string_view getObjectClassName() const                 { return value.getObjectClassName(); }
    bool isObjectWithClassName (std::string_view name) const    { return value.isObjectWithClassName (name); }
    template <typename Visitor> void visitObjectMembers (Visitor&& v) const { value.visitObjectMembers (std::forward<Visitor> (v)); }
    ValueView::Iterator begin() const                           { return value.begin(); }
    ValueView::Iterator end() const                             { return value.end(); }
    const uint8_t* getRawData() const noexcept                  { return value.getRawData(); }
    size_t getRawDataSize() const noexcept                      { return packedData.size(); }
    const SimpleStringDictionary& getDictionary() const noexcept { return dictionary; }

    bool operator== (const ValueView& other) const              { return value == other; }
    bool operator!= (const ValueView& other) const              { return value != other; }
    bool operator== (const Value& other) const                  { return value == other.value; }
    bool operator!= (const Value& other) const                  { return value != other.value; }

    /// Appends a member to an object ("This type is not an object" if not an object).
    void addMember (std::string_view name, const ValueView& memberValue);
    /// Sets a member of an object, replacing one of that name in its place or else appending it.
    void setMember (std::string_view name, const ValueView& memberValue);
    /// Appends an element to an array, or to a vector when it has the vector's element type.
    void addArrayElement (const ValueView& element);

    template <typename T> void addMember (std::string_view name, const T& v)   { addMember (name, Value (v).getView()); }
    template <typename T> void setMember (std::string_view name, const T& v)   { setMember (name, Value (v).getView()); }
    template <typename T> void addArrayElement (const T& v)                    { addArrayElement (Value (v).getView()); }
    void addMember (std::string_view name, const Value& v)      { addMember (name, v.getView()); }
    void setMember (std::string_view name, const Value& v)      { setMember (name, v.getView()); }
    void addArrayElement (const Value& v)                       { addArrayElement (v.getView()); }

    /// Writes the serialised form (type, data, strings) to a stream with write (const void*, size_t).
    template <typename OutputStream> void serialise (OutputStream& out) const   { value.serialise (out); }
    /// Returns the serialised form.
    SerialisedData serialise() const                            { return value.serialise(); }
    /// Reads a value from serialised data, advancing input.start past it; throws Error on bad data.
    static Value deserialise (InputData& input);
    /// Reads a value from a block that holds exactly one serialised value.
    static Value deserialise (const void* data, size_t size);

private:
    friend struct Serialiser;

    std::vector<uint8_t> packedData;
    SimpleStringDictionary dictionary;
    ValueView value;

    void attachView() noexcept;
    void appendData (const ValueView& source);
    void importStrings (const ValueView& source, uint8_t* destination);
};

//==============================================================================
/// Makes a void value.
inline Value createVoid()                                       { return Value(); }
/// Makes a bool value.
inline Value createBool (bool v)                                { return Value (v); }
/// Makes an int32 value.
inline Value createInt32 (int32_t v)                            { return Value (v); }
/// Makes an int64 value.
inline Value createInt64 (int64_t v)                            { return Value (v); }
/// Makes a float32 value.
inline Value createFloat32 (float v)                            { return Value (v); }
/// Makes a float64 value.
inline Value createFloat64 (double v)                           { return Value (v); }
/// Makes a string value.
inline Value createString (std::string_view text)               { return Value (text); }
/// Makes an array with no elements, to which elements of any type can be added.
inline Value createEmptyArray()                                 { return Value (Type::createEmptyArray()); }

/// Makes a vector from numElements primitives (bool, int32_t, int64_t, float or double).
template <typename Primitive>
Value createVector (const Primitive* elements, uint32_t numElements);
/// Makes a vector of numElements primitives, each the result of getElement (index).
template <typename Getter>
Value createVector (uint32_t numElements, Getter&& getElement);
/// Makes an array of numElements values, each the result of getElement (index).
template <typename Getter>
Value createArray (uint32_t numElements, Getter&& getElement);
/// Makes an object with a class name and any number of name/value pairs.
template <typename... Members>
Value createObject (std::string_view className, Members&&... members);


//==============================================================================
//        implementation details only below this point
//==============================================================================

template <typename Primitive>
Type Type::createPrimitive()
{
    if constexpr (std::is_same_v<Primitive, bool>)          return createBool();
    else if constexpr (std::is_same_v<Primitive, int32_t>)  return createInt32();
    else if constexpr (std::is_same_v<Primitive, int64_t>)  return createInt64();
    else if constexpr (std::is_same_v<Primitive, float>)    return createFloat32();
    else if constexpr (std::is_same_v<Primitive, double>)   return createFloat64();
    else static_assert (sizeof (Primitive) == 0, "not a primitive type");
}

struct Type::Composite
{
    struct Group
    {
        uint32_t repetitions;     // never 0
        Type elementType;
        uint32_t firstIndex;      // the array index of the group's first element
        size_t firstOffset;       // the byte offset of the group's first element
    };

    std::string className;
    std::vector<MemberNameAndType> members;   // object
    std::vector<size_t> memberOffsets;        // object: the byte offset of each member
    std::vector<Group> groups;                // complex array

    // Kept up to date as members and groups are added, so that no query walks the type.
    size_t dataSize = 0;
    uint32_t numElements = 0;                 // complex array
    uint32_t nestingDepth = 1;
    uint64_t numEmptyElementsInside = 0;      // not counting the composite itself
    uint32_t leafKinds = 0;
};

template <typename Visitor>
void Type::visitLeafOffsets (MainType kind, size_t base, Visitor& visitor) const
{
    if ((getLeafKinds() & leafBit (kind)) == 0)
        return;

    switch (mainType)
    {
        case MainType::vector:
        case MainType::primitiveArray:
        {
            auto count = static_cast<size_t> (numElements) * (vectorSize != 0 ? vectorSize : 1u);
            auto size = getPrimitiveSize (elementTag);

            for (size_t i = 0; i < count; ++i)
                visitor (base + i * size);

            return;
        }

        case MainType::complexArray:
            for (auto& g : composite->groups)
            {
                if ((g.elementType.getLeafKinds() & leafBit (kind)) == 0)
                    continue;

                auto elementSize = g.elementType.getValueDataSize();

                for (uint32_t i = 0; i < g.repetitions; ++i)
                    g.elementType.visitLeafOffsets (kind, base + g.firstOffset + elementSize * i, visitor);
            }

            return;

        case MainType::object:
            for (size_t i = 0; i < composite->members.size(); ++i)
                composite->members[i].type.visitLeafOffsets (kind, base + composite->memberOffsets[i], visitor);

            return;

        case MainType::void_:
        case MainType::boolean:
        case MainType::int32:
        case MainType::int64:
        case MainType::float32:
        case MainType::float64:
        case MainType::string:
        default:
            visitor (base);   // a leaf of the wanted kind, or the bit test above would have returned
            return;
    }
}

template <typename Visitor>
void Type::visitStringHandles (uint8_t* d, Visitor&& visitor) const
{
    auto atOffset = [&] (size_t offset) { visitor (d + offset); };
    visitLeafOffsets (MainType::string, 0, atOffset);
}

namespace detail
{
    template <typename T> constexpr bool isNumberOrBool = std::is_arithmetic_v<T>;

    template <typename Target, typename Source>
    Target convertNumber (Source v)
    {
        if constexpr (std::is_same_v<Target, bool>)
        {
            return v != Source();
        }
        else if constexpr (std::is_integral_v<Target> && std::is_floating_point_v<Source>)
        {
            // Saturate instead of the undefined behaviour of an out-of-range cast.
            if (v != v)
                return 0;

            if (v <= static_cast<Source> (std::numeric_limits<Target>::lowest()))
                return std::numeric_limits<Target>::lowest();

            if (v >= static_cast<Source> (std::numeric_limits<Target>::max()))
                return std::numeric_limits<Target>::max();

            return static_cast<Target> (v);
        }
        else
        {
            return static_cast<Target> (v);
        }
    }
}

namespace detail
{
    struct NumberText
    {
        bool isInteger = false;
        int64_t integer = 0;
        double floating = 0;
    };

    /// Reads a whole text (blanks around it allowed) as a decimal number, or for a bool also "true" or "false".
    bool parseNumberText (std::string_view text, NumberText& result, bool allowBoolWords);
}

template <typename Target>
Target ValueView::castTo (bool& ok) const
{
    ok = true;

    switch (type.getMainType())
    {
        case Type::MainType::int32:    return detail::convertNumber<Target> (readAs<int32_t>());
        case Type::MainType::int64:    return detail::convertNumber<Target> (readAs<int64_t>());
        case Type::MainType::float32:  return detail::convertNumber<Target> (readAs<float>());
        case Type::MainType::float64:  return detail::convertNumber<Target> (readAs<double>());
        case Type::MainType::boolean:  return detail::convertNumber<Target> (static_cast<int> (*data != 0));

        case Type::MainType::string:
        {
            detail::NumberText n;

            if (stringDictionary != nullptr && detail::parseNumberText (getString(), n, std::is_same_v<Target, bool>))
                return n.isInteger ? detail::convertNumber<Target> (n.integer) : detail::convertNumber<Target> (n.floating);

            ok = false;
            return Target();
        }

        case Type::MainType::void_:
        case Type::MainType::vector:
        case Type::MainType::primitiveArray:
        case Type::MainType::complexArray:
        case Type::MainType::object:
        default:
            ok = false;
            return Target();
    }
}

template <typename T>
T ValueView::get() const
{
    if constexpr (std::is_same_v<T, std::string_view>)
    {
        return getString();
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        return std::string (getString());
    }
    else
    {
        static_assert (detail::isNumberOrBool<T>, "get<T> needs a number, bool or string type");
        bool ok;
        auto result = castTo<T> (ok);
        check (ok, "Cannot convert this value to a numeric type");
        return result;
    }
}

template <typename T>
T ValueView::getWithDefault (T defaultValue) const
{
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
    {
        if (isString() && stringDictionary != nullptr)
            return T (getString());

        return defaultValue;
    }
    else
    {
        static_assert (detail::isNumberOrBool<T>, "getWithDefault<T> needs a number, bool or string type");
        bool ok;
        auto result = castTo<T> (ok);
        return ok ? result : defaultValue;
    }
}

inline std::string ValueView::getWithDefault (const char* defaultValue) const
{
    return getWithDefault<std::string> (std::string (defaultValue));
}

template <typename T>
void ValueView::set (T newValue)
{
    auto write = [this] (auto v) { std::memcpy (data, &v, sizeof (v)); };

    switch (type.getMainType())
    {
        case Type::MainType::int32:    return write (detail::convertNumber<int32_t> (newValue));
        case Type::MainType::int64:    return write (detail::convertNumber<int64_t> (newValue));
        case Type::MainType::float32:  return write (static_cast<float> (newValue));
        case Type::MainType::float64:  return write (static_cast<double> (newValue));
        case Type::MainType::boolean:  return write (static_cast<uint8_t> (newValue != T() ? 1 : 0));
        case Type::MainType::void_:
        case Type::MainType::string:
        case Type::MainType::vector:
        case Type::MainType::primitiveArray:
        case Type::MainType::complexArray:
        case Type::MainType::object:
        default:
            throwError ("Cannot convert this value to a numeric type");
    }
}

template <typename Visitor>
void ValueView::visitObjectMembers (Visitor&& visitor) const
{
    auto n = type.getNumObjectMembers();

    for (uint32_t i = 0; i < n; ++i)
    {
        auto m = getObjectMemberAt (i);
        visitor (m.name, m.value);
    }
}

namespace detail
{
    void writeSerialised (const ValueView&, SerialisedData&);
}

template <typename OutputStream>
void ValueView::serialise (OutputStream& out) const
{
    if constexpr (std::is_same_v<OutputStream, SerialisedData>)
    {
        detail::writeSerialised (*this, out);
    }
    else
    {
        SerialisedData d;
        detail::writeSerialised (*this, d);
        out.write (d.data.data(), d.data.size());
    }
}

template <typename Primitive>
Value createVector (const Primitive* elements, uint32_t numElements)
{
    Value v (Type::createVector<Primitive> (numElements));

    for (uint32_t i = 0; i < numElements; ++i)
        v.getViewReference()[i].set (elements[i]);

    return v;
}

template <typename Getter>
Value createVector (uint32_t numElements, Getter&& getElement)
{
    using Primitive = std::decay_t<decltype (getElement (0u))>;
    Value v (Type::createVector<Primitive> (numElements));

    for (uint32_t i = 0; i < numElements; ++i)
        v.getViewReference()[i].set (getElement (i));

    return v;
}

template <typename Getter>
Value createArray (uint32_t numElements, Getter&& getElement)
{
    auto v = createEmptyArray();

    for (uint32_t i = 0; i < numElements; ++i)
        v.addArrayElement (getElement (i));

    return v;
}

namespace detail
{
    inline void addMembers (Value&) {}

    template <typename Name, typename Member, typename... Others>
    void addMembers (Value& object, Name&& name, Member&& member, Others&&... others)
    {
        object.addMember (std::string_view (name), std::forward<Member> (member));
        addMembers (object, std::forward<Others> (others)...);
    }
}

template <typename... Members>
Value createObject (std::string_view className, Members&&... members)
{
    static_assert ((sizeof... (members) % 2) == 0, "createObject needs name/value pairs");
    Value v (Type::createObject (className));
    detail::addMembers (v, std::forward<Members> (members)...);
    return v;
}

} // namespace vesper::value

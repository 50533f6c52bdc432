#pragma once
// The JSON element model: a small value-semantic tree of six kinds.
//
//   null     json::Null
//   number   json::Number   (a double)
//   boolean  json::Boolean
//   string   json::String   (bytes; no Unicode processing anywhere)
//   object   json::Object   (members in insertion order, unique names)
//   array    json::Array    (elements in document order)
//
// json::UnknownElement holds one value of any kind and owns it: copies clone,
// assignment replaces by a clone, destruction frees.
//
// Access comes in two forms, and readers of outside data choose on purpose:
//   - lenient (non-const): `element.ConvertTo<json::Number>()`, or binding a
//     non-const reference (`json::Number& n = object["total"];`). A value of
//     another kind is replaced by the default of the wanted kind (0, false, "",
//     an empty object or array); a missing object member is appended as null
//     first. Never throws.
//   - strict (const): `element.CastTo<json::Number>()`, or binding a const
//     reference from a const element. Throws json::Exception "Bad cast" on a
//     kind mismatch and "Object member not found: <name>" on a missing member.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/nodes.h"

namespace json {

// Every error of the model, the reader and the writer. The message is what().
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class Visitor;
class ConstVisitor;
namespace detail {
struct MemberAppender;
}
class Object;
class Array;

// One plain value (number, boolean, string) with conversions to and from it.
template <typename ValueTypeT>
class TrivialType_T {
public:
    TrivialType_T(const ValueTypeT& value = ValueTypeT()) : m_value(value) {}
    TrivialType_T(ValueTypeT&& value) : m_value(std::move(value)) {}

    operator ValueTypeT&() { return m_value; }
    operator const ValueTypeT&() const { return m_value; }
    ValueTypeT& Value() { return m_value; }
    const ValueTypeT& Value() const { return m_value; }

    bool operator==(const TrivialType_T& other) const { return m_value == other.m_value; }
    bool operator!=(const TrivialType_T& other) const { return !(*this == other); }

private:
    ValueTypeT m_value;
};

using Number = TrivialType_T<double>;
using Boolean = TrivialType_T<bool>;
using String = TrivialType_T<std::string>;

class Null {
public:
    bool operator==(const Null&) const { return true; }
    bool operator!=(const Null&) const { return false; }
};

class UnknownElement {
public:
    // Null.
    UnknownElement() noexcept : m_imp(nullptr) {}
    UnknownElement(const UnknownElement& other);
    // The source is left null. A value read from a document takes
    // allocations of its own when it is moved (see json/nodes.h), so that a
    // value kept after its document costs what it holds.
    UnknownElement(UnknownElement&& other) noexcept : m_imp(other.m_imp) {
        other.m_imp = nullptr;
        TakeOwnAllocation();
    }
    UnknownElement(const Object& object);
    UnknownElement(Object&& object);
    UnknownElement(const Array& array);
    UnknownElement(Array&& array);
    UnknownElement(const Number& number);
    UnknownElement(const Boolean& boolean);
    UnknownElement(const String& string);
    UnknownElement(String&& string);
    UnknownElement(const Null& null);
    ~UnknownElement();

    UnknownElement& operator=(const UnknownElement& other);
    UnknownElement& operator=(UnknownElement&& other) noexcept;
    void Swap(UnknownElement& other) noexcept {
        TakeOwnAllocation();
        other.TakeOwnAllocation();
        std::swap(m_imp, other.m_imp);
    }

    // Strict access: the value when the kind matches, else "Bad cast".
    template <typename ElementTypeT>
    const ElementTypeT& CastTo() const;
    // Lenient access: the value, after replacing a value of another kind by
    // the default of ElementTypeT.
    template <typename ElementTypeT>
    ElementTypeT& ConvertTo();

    operator const Object&() const { return CastTo<Object>(); }
    operator const Array&() const { return CastTo<Array>(); }
    operator const Number&() const { return CastTo<Number>(); }
    operator const Boolean&() const { return CastTo<Boolean>(); }
    operator const String&() const { return CastTo<String>(); }
    operator const Null&() const { return CastTo<Null>(); }

    operator Object&() { return ConvertTo<Object>(); }
    operator Array&() { return ConvertTo<Array>(); }
    operator Number&() { return ConvertTo<Number>(); }
    operator Boolean&() { return ConvertTo<Boolean>(); }
    operator String&() { return ConvertTo<String>(); }
    operator Null&() { return ConvertTo<Null>(); }

    // Kind tests; nothing is changed.
    bool IsObject() const;
    bool IsArray() const;
    bool IsString() const;
    bool IsNumber() const;
    bool IsBoolean() const;
    bool IsNull() const;

    // Member access on an element taken as an object: lenient (the element
    // becomes an object, the member is appended when missing) and strict.
    UnknownElement& operator[](const std::string& name);
    const UnknownElement& operator[](const std::string& name) const;
    // Element access on an element taken as an array: lenient (the element
    // becomes an array, grown with nulls up to the index) and strict ("Array
    // index out of range" past the end).
    UnknownElement& operator[](std::size_t index);
    const UnknownElement& operator[](std::size_t index) const;

    void Accept(Visitor& visitor);
    void Accept(ConstVisitor& visitor) const;

    // Same kind and equal value (objects member by member in order).
    bool operator==(const UnknownElement& other) const;
    bool operator!=(const UnknownElement& other) const { return !(*this == other); }

    class Imp;
    template <typename ElementTypeT>
    class Imp_T;
    class CastVisitor;
    class ConstCastVisitor;
    template <typename ElementTypeT>
    class CastVisitor_T;
    template <typename ElementTypeT>
    class ConstCastVisitor_T;

private:
    friend class Array;

    // Moves a value cut from a document's blocks into allocations of its own.
    void TakeOwnAllocation() noexcept {
        if (m_imp != nullptr && detail::HeldByDocument(m_imp))
            m_imp = Relocated(m_imp);
    }
    static Imp* Relocated(Imp* imp) noexcept;

    // Null is held as no implementation at all, so the many null placeholders
    // the reader makes cost no allocation.
    Imp* m_imp;
};

class Object {
public:
    struct Member {
        Member() = default;
        Member(std::string memberName, UnknownElement memberElement = UnknownElement())
            : name(std::move(memberName)), element(std::move(memberElement)) {}
        bool operator==(const Member& other) const {
            return name == other.name && element == other.element;
        }
        // Fixed once the member is made: an object finds its members by
        // name (through an index from 24 members on), so a name changed in
        // place would hide the member and let a second one of either name in.
        const std::string name;
        UnknownElement element;
    };

    using Members = std::list<Member, detail::PartAllocator<Member>>;
    using iterator = Members::iterator;
    using const_iterator = Members::const_iterator;

    Object() = default;
    Object(const Object& other) : m_members(other.m_members) {}
    // An object read from a document that is moved takes member nodes and
    // values of its own, as a moved element does (an allocation that fails
    // there ends the process, as failed allocations do throughout the
    // program); the object a document was read into moves as it is, since the
    // document's blocks hold nothing but it.
    Object(Object&& other) noexcept
        : m_members(std::move(other.m_members)), m_index(other.m_index.Take()),
          m_documentSize(other.m_documentSize), m_documentNodes(other.m_documentNodes),
          m_wholeDocument(other.m_wholeDocument) {
        other.m_documentSize = 0;
        other.m_documentNodes = other.m_wholeDocument = false;
        TakeOwnNodes();
    }
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;

    iterator Begin() { return m_members.begin(); }
    iterator End() { return m_members.end(); }
    const_iterator Begin() const { return m_members.begin(); }
    const_iterator End() const { return m_members.end(); }
    iterator begin() { return m_members.begin(); }
    iterator end() { return m_members.end(); }
    const_iterator begin() const { return m_members.begin(); }
    const_iterator end() const { return m_members.end(); }

    std::size_t Size() const { return m_members.size(); }
    bool Empty() const { return m_members.empty(); }

    // The member of that name (compared byte for byte), or End().
    iterator Find(const std::string& name);
    const_iterator Find(const std::string& name) const;

    // Appends a member; "Object member already exists: <name>" when the name
    // is present. Iterators to other members stay valid.
    iterator Insert(const Member& member);
    iterator Insert(Member&& member);
    // Inserts before `where`, with the same refusal.
    iterator Insert(Member&& member, iterator where);
    // Erasing keeps the other members where they are, except that an object
    // read from a document that is left with fewer than half the members it
    // held when first erased from takes nodes and values of its own (so what
    // is kept of it does not hold the document's blocks): iterators other
    // than the one returned are then no longer valid, and references into
    // the remaining members' values neither.
    iterator Erase(iterator where);
    void Clear();

    // Lenient: the member's element, appended as null when missing. Walking
    // the object while this appends is safe: members never move.
    UnknownElement& operator[](const std::string& name);
    // Strict: "Object member not found: <name>" when missing.
    const UnknownElement& operator[](const std::string& name) const;

    // Same size and, in order, equal names and elements.
    bool operator==(const Object& other) const { return m_members == other.m_members; }
    bool operator!=(const Object& other) const { return !(*this == other); }

private:
    // The reader appends members without copying their names.
    friend struct detail::MemberAppender;

    using Index = std::unordered_map<std::string_view, iterator>;

    // The name index of a large object, made by the first lookup that needs
    // one. Const lookups may run on several threads at once, as those of the
    // standard containers may: each that finds no index makes one and
    // publishes it, the first to publish wins and the others drop theirs, so
    // no lookup ever sees an index being built, changed or freed. Changing
    // the object (which nothing may do beside a lookup) changes it in place.
    class IndexSlot {
    public:
        IndexSlot() noexcept = default;
        explicit IndexSlot(Index* index) noexcept : m_index(index) {}
        ~IndexSlot() { delete m_index.load(std::memory_order_relaxed); }
        IndexSlot(const IndexSlot&) = delete;
        IndexSlot& operator=(const IndexSlot&) = delete;

        Index* Get() const noexcept { return m_index.load(std::memory_order_acquire); }
        // Publishes `made` unless another lookup was first; the index to use.
        Index* Publish(Index* made) const noexcept;
        Index* Take() noexcept { return m_index.exchange(nullptr, std::memory_order_relaxed); }
        void Reset() noexcept { delete Take(); }
        void Swap(IndexSlot& other) noexcept {
            Index* mine = Take();
            m_index.store(other.Take(), std::memory_order_relaxed);
            other.m_index.store(mine, std::memory_order_relaxed);
        }

    private:
        mutable std::atomic<Index*> m_index{nullptr};
    };

    // Lookup is by name; large objects keep an index of their names so that
    // building or reading one stays linear. The index points into the list's
    // nodes, which never move; it is rebuilt, never copied.
    Index* IndexForLookup() const;
    void AddToIndex(iterator member);
    void TakeOwnNodes() noexcept {
        if (m_documentNodes && !m_wholeDocument && !detail::Reading())
            RebuildOwnNodes();
    }
    void RebuildOwnNodes() noexcept;

    Members m_members;
    IndexSlot m_index;
    // What the object held, nodes cut from a document's blocks among them,
    // when it was first erased from; 0 before.
    std::uint32_t m_documentSize = 0;
    // Some member nodes were cut from the blocks of a document read.
    bool m_documentNodes = false;
    // A document was read into this object (it is no part of one), and it
    // holds no nodes of another: the document's blocks hold nothing but it.
    bool m_wholeDocument = false;
};

// The elements are held in one vector of handles: appending may move the
// handles (so references to an Array's UnknownElements do not survive a
// PushBack or a growing operator[]), but never the values they hold.
class Array {
public:
    using Elements = std::vector<UnknownElement>;
    using iterator = Elements::iterator;
    using const_iterator = Elements::const_iterator;

    Array() = default;
    Array(const Array& other) : m_elements(other.m_elements) {}
    // A moved array read from a document takes values of its own, as a
    // moved element does.
    Array(Array&& other) noexcept
        : m_elements(std::move(other.m_elements)), m_documentSize(other.m_documentSize),
          m_documentValues(other.m_documentValues) {
        other.m_documentSize = 0;
        other.m_documentValues = false;
        TakeOwnValues();
    }
    Array& operator=(const Array& other);
    Array& operator=(Array&& other) noexcept;

    iterator Begin() { return m_elements.begin(); }
    iterator End() { return m_elements.end(); }
    const_iterator Begin() const { return m_elements.begin(); }
    const_iterator End() const { return m_elements.end(); }
    iterator begin() { return m_elements.begin(); }
    iterator end() { return m_elements.end(); }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }

    std::size_t Size() const { return m_elements.size(); }
    bool Empty() const { return m_elements.empty(); }

    // Appends at the back and returns the new element.
    UnknownElement& PushBack(const UnknownElement& element);
    UnknownElement& PushBack(UnknownElement&& element = UnknownElement());
    // An array read from a document that is left with fewer than half the
    // elements it held when first erased from takes values of its own, as an
    // object does (references into the remaining values are then no longer
    // valid).
    iterator Erase(iterator where);
    void Clear() { m_elements.clear(); }

    // Lenient: grows the array with nulls up to `index`.
    UnknownElement& operator[](std::size_t index);
    // Strict: "Array index out of range" past the end.
    const UnknownElement& operator[](std::size_t index) const;

    bool operator==(const Array& other) const { return m_elements == other.m_elements; }
    bool operator!=(const Array& other) const { return !(*this == other); }

private:
    void TakeOwnValues() noexcept {
        if (m_documentValues && !detail::Reading()) {
            for (UnknownElement& element : m_elements)
                element.TakeOwnAllocation();
            m_documentValues = false;
            m_documentSize = 0;
        }
    }

    Elements m_elements;
    // What the array held, values cut from a document's blocks among them,
    // when it was first erased from; 0 before.
    std::uint32_t m_documentSize = 0;
    // Some values were cut from the blocks of a document read.
    bool m_documentValues = false;
};

class Visitor {
public:
    virtual ~Visitor() {}
    virtual void Visit(Null& null) = 0;
    virtual void Visit(Boolean& boolean) = 0;
    virtual void Visit(String& string) = 0;
    virtual void Visit(Number& number) = 0;
    virtual void Visit(Object& object) = 0;
    virtual void Visit(Array& array) = 0;
};

class ConstVisitor {
public:
    virtual ~ConstVisitor() {}
    virtual void Visit(const Null& null) = 0;
    virtual void Visit(const Boolean& boolean) = 0;
    virtual void Visit(const String& string) = 0;
    virtual void Visit(const Number& number) = 0;
    virtual void Visit(const Object& object) = 0;
    virtual void Visit(const Array& array) = 0;
};

// The implementation behind an element: one value of one kind.
class UnknownElement::Imp {
public:
    static void* operator new(std::size_t size) { return detail::AllocatePart(size); }
    static void operator delete(void* imp) noexcept { detail::FreePart(imp); }

    virtual ~Imp() {}
    virtual Imp* Clone() const = 0;
    virtual bool Compare(const Imp& other) const = 0;
    virtual void Accept(Visitor& visitor) = 0;
    virtual void Accept(ConstVisitor& visitor) const = 0;
    // A new implementation holding this one's value, moved.
    virtual Imp* Relocate() = 0;
};

template <typename ElementTypeT>
class UnknownElement::Imp_T : public UnknownElement::Imp {
public:
    Imp_T() = default;
    explicit Imp_T(const ElementTypeT& value) : m_value(value) {}
    explicit Imp_T(ElementTypeT&& value) : m_value(std::move(value)) {}

    Imp* Clone() const override { return new Imp_T<ElementTypeT>(m_value); }
    Imp* Relocate() override { return new Imp_T<ElementTypeT>(std::move(m_value)); }
    bool Compare(const Imp& other) const override;
    void Accept(Visitor& visitor) override { visitor.Visit(m_value); }
    void Accept(ConstVisitor& visitor) const override { visitor.Visit(m_value); }

    ElementTypeT& Value() { return m_value; }
    const ElementTypeT& Value() const { return m_value; }

private:
    ElementTypeT m_value;
};

// The bases of the kind probes: every visit does nothing.
class UnknownElement::CastVisitor : public Visitor {
public:
    void Visit(Null&) override {}
    void Visit(Boolean&) override {}
    void Visit(String&) override {}
    void Visit(Number&) override {}
    void Visit(Object&) override {}
    void Visit(Array&) override {}
};

class UnknownElement::ConstCastVisitor : public ConstVisitor {
public:
    void Visit(const Null&) override {}
    void Visit(const Boolean&) override {}
    void Visit(const String&) override {}
    void Visit(const Number&) override {}
    void Visit(const Object&) override {}
    void Visit(const Array&) override {}
};

// A kind probe: after an accept, `value` points at the visited value when the
// element is of kind ElementTypeT, and is null otherwise.
template <typename ElementTypeT>
class UnknownElement::CastVisitor_T : public UnknownElement::CastVisitor {
public:
    using CastVisitor::Visit;
    void Visit(ElementTypeT& visited) override { value = &visited; }
    ElementTypeT* value = nullptr;
};

template <typename ElementTypeT>
class UnknownElement::ConstCastVisitor_T : public UnknownElement::ConstCastVisitor {
public:
    using ConstCastVisitor::Visit;
    void Visit(const ElementTypeT& visited) override { value = &visited; }
    const ElementTypeT* value = nullptr;
};

template <typename ElementTypeT>
bool UnknownElement::Imp_T<ElementTypeT>::Compare(const Imp& other) const {
    ConstCastVisitor_T<ElementTypeT> probe;
    other.Accept(probe);
    return probe.value != nullptr && m_value == *probe.value;
}

namespace detail {
// The one null value every null element (held as no implementation) refers to.
Null& SharedNull();
[[noreturn]] void ThrowBadCast();
} // namespace detail

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
    if (m_imp == nullptr) {
        if constexpr (std::is_same_v<ElementTypeT, Null>)
            return detail::SharedNull();
        detail::ThrowBadCast();
    }
    ConstCastVisitor_T<ElementTypeT> probe;
    static_cast<const Imp*>(m_imp)->Accept(probe);
    if (probe.value == nullptr)
        detail::ThrowBadCast();
    return *probe.value;
}

template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
    if constexpr (std::is_same_v<ElementTypeT, Null>) {
        delete m_imp;
        m_imp = nullptr;
        return detail::SharedNull();
    } else {
        if (m_imp != nullptr) {
            CastVisitor_T<ElementTypeT> probe;
            m_imp->Accept(probe);
            if (probe.value != nullptr)
                return *probe.value;
        }
        // Another kind (or null): take the default of the wanted kind.
        Imp_T<ElementTypeT>* replacement = new Imp_T<ElementTypeT>();
        delete m_imp;
        m_imp = replacement;
        return replacement->Value();
    }
}

// Request-body helpers: append a member at the end (so a present name throws
// "Object member already exists: <name>").
void AddStringMember(Object& object, const std::string& name, const std::string& value);
void AddBooleanMember(Object& object, const std::string& name, bool value);

} // namespace json

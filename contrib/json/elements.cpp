#include "json/elements.h"

#include <cstring>
#include <iterator>

namespace json {

namespace detail {

Null& SharedNull() {
    static Null null;
    return null;
}

void ThrowBadCast() {
    throw Exception("Bad cast");
}

} // namespace detail

namespace {

// Objects at or above this size keep a name index; below it a linear walk
// over the list is faster than hashing.
constexpr std::size_t kIndexThreshold = 24;

// Room an array takes at its first element: most arrays read are short, and
// growing one by doubling from one element costs three allocations for three.
constexpr std::size_t kFirstArrayCapacity = 4;

// The size an object or array read from a document is measured against when
// it is erased from: what it held at its first erase since (reading costs
// nothing for it).
void NoteSizeBeforeErasing(std::uint32_t& documentSize, std::size_t size) {
    if (documentSize == 0)
        documentSize = size < UINT32_MAX ? static_cast<std::uint32_t>(size) : UINT32_MAX;
}

} // namespace

// ---- UnknownElement ----

UnknownElement::UnknownElement(const UnknownElement& other)
    : m_imp(other.m_imp != nullptr ? other.m_imp->Clone() : nullptr) {}

UnknownElement::UnknownElement(const Object& object) : m_imp(new Imp_T<Object>(object)) {}
UnknownElement::UnknownElement(Object&& object) : m_imp(new Imp_T<Object>(std::move(object))) {}
UnknownElement::UnknownElement(const Array& array) : m_imp(new Imp_T<Array>(array)) {}
UnknownElement::UnknownElement(Array&& array) : m_imp(new Imp_T<Array>(std::move(array))) {}
UnknownElement::UnknownElement(const Number& number) : m_imp(new Imp_T<Number>(number)) {}
UnknownElement::UnknownElement(const Boolean& boolean) : m_imp(new Imp_T<Boolean>(boolean)) {}
UnknownElement::UnknownElement(const String& string) : m_imp(new Imp_T<String>(string)) {}
UnknownElement::UnknownElement(String&& string) : m_imp(new Imp_T<String>(std::move(string))) {}
UnknownElement::UnknownElement(const Null&) : m_imp(nullptr) {}

UnknownElement::~UnknownElement() {
    delete m_imp;
}

UnknownElement& UnknownElement::operator=(const UnknownElement& other) {
    if (this != &other) {
        Imp* copy = other.m_imp != nullptr ? other.m_imp->Clone() : nullptr;
        delete m_imp;
        m_imp = copy;
    }
    return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) noexcept {
    if (this != &other) {
        // Free ours only after taking theirs: `other` may live inside ours.
        Imp* old = m_imp;
        m_imp = other.m_imp;
        other.m_imp = nullptr;
        TakeOwnAllocation();
        delete old;
    }
    return *this;
}

UnknownElement::Imp* UnknownElement::Relocated(Imp* imp) noexcept {
    Imp* own = imp->Relocate();
    delete imp;
    return own;
}

bool UnknownElement::IsObject() const {
    ConstCastVisitor_T<Object> probe;
    Accept(probe);
    return probe.value != nullptr;
}

bool UnknownElement::IsArray() const {
    ConstCastVisitor_T<Array> probe;
    Accept(probe);
    return probe.value != nullptr;
}

bool UnknownElement::IsString() const {
    ConstCastVisitor_T<String> probe;
    Accept(probe);
    return probe.value != nullptr;
}

bool UnknownElement::IsNumber() const {
    ConstCastVisitor_T<Number> probe;
    Accept(probe);
    return probe.value != nullptr;
}

bool UnknownElement::IsBoolean() const {
    ConstCastVisitor_T<Boolean> probe;
    Accept(probe);
    return probe.value != nullptr;
}

bool UnknownElement::IsNull() const {
    return m_imp == nullptr;
}

UnknownElement& UnknownElement::operator[](const std::string& name) {
    return ConvertTo<Object>()[name];
}

const UnknownElement& UnknownElement::operator[](const std::string& name) const {
    return CastTo<Object>()[name];
}

UnknownElement& UnknownElement::operator[](std::size_t index) {
    return ConvertTo<Array>()[index];
}

const UnknownElement& UnknownElement::operator[](std::size_t index) const {
    return CastTo<Array>()[index];
}

void UnknownElement::Accept(Visitor& visitor) {
    if (m_imp == nullptr)
        visitor.Visit(detail::SharedNull());
    else
        m_imp->Accept(visitor);
}

void UnknownElement::Accept(ConstVisitor& visitor) const {
    if (m_imp == nullptr)
        visitor.Visit(static_cast<const Null&>(detail::SharedNull()));
    else
        static_cast<const Imp*>(m_imp)->Accept(visitor);
}

bool UnknownElement::operator==(const UnknownElement& other) const {
    if (m_imp == nullptr || other.m_imp == nullptr)
        return m_imp == other.m_imp;
    return m_imp->Compare(*other.m_imp);
}

// ---- Object ----

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        Members copy(other.m_members);
        m_members.swap(copy);
        m_index.Reset();
        m_documentSize = 0;
        m_documentNodes = m_wholeDocument = false;
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept {
    if (this != &other) {
        // Ours go only after theirs are taken: `other` may live inside ours.
        Object taken(std::move(other));
        m_members.swap(taken.m_members);
        m_index.Swap(taken.m_index);
        std::swap(m_documentSize, taken.m_documentSize);
        std::swap(m_documentNodes, taken.m_documentNodes);
        std::swap(m_wholeDocument, taken.m_wholeDocument);
    }
    return *this;
}

void Object::RebuildOwnNodes() noexcept {
    Members own;
    for (Member& member : m_members)
        own.emplace_back(member.name, std::move(member.element));
    m_members.swap(own);
    m_index.Reset();
    m_documentSize = 0;
    m_documentNodes = m_wholeDocument = false;
}

Object::Index* Object::IndexSlot::Publish(Index* made) const noexcept {
    Index* expected = nullptr;
    if (m_index.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    delete made;
    return expected;
}

Object::Index* Object::IndexForLookup() const {
    if (m_members.size() < kIndexThreshold)
        return nullptr;
    if (Index* index = m_index.Get())
        return index;
    auto index = std::make_unique<Index>();
    index->reserve(m_members.size() * 2);
    // The list is ours; the index hands out non-const iterators to the
    // const lookups only as const_iterators.
    Members& members = const_cast<Members&>(m_members);
    for (iterator it = members.begin(); it != members.end(); ++it)
        index->emplace(it->name, it);
    return m_index.Publish(index.release());
}

void Object::AddToIndex(iterator member) {
    if (Index* index = m_index.Get())
        index->emplace(member->name, member);
}

Object::iterator Object::Find(const std::string& name) {
    if (m_members.size() >= kIndexThreshold) {
        Index* index = IndexForLookup();
        Index::iterator found = index->find(name);
        return found != index->end() ? found->second : m_members.end();
    }
    const std::size_t size = name.size();
    const char* const bytes = name.data();
    iterator it = m_members.begin();
    while (it != m_members.end() &&
           (it->name.size() != size ||
            (size != 0 && (it->name[0] != bytes[0] || std::memcmp(it->name.data(), bytes, size) != 0))))
        ++it;
    return it;
}

Object::const_iterator Object::Find(const std::string& name) const {
    return const_cast<Object*>(this)->Find(name);
}

Object::iterator Object::Insert(const Member& member) {
    return Insert(Member(member), m_members.end());
}

Object::iterator Object::Insert(Member&& member) {
    return Insert(std::move(member), m_members.end());
}

Object::iterator Object::Insert(Member&& member, iterator where) {
    if (Find(member.name) != m_members.end())
        throw Exception("Object member already exists: " + member.name);
    iterator inserted = m_members.insert(where, std::move(member));
    AddToIndex(inserted);
    return inserted;
}

Object::iterator Object::Erase(iterator where) {
    if (m_documentNodes)
        NoteSizeBeforeErasing(m_documentSize, m_members.size());
    if (Index* index = m_index.Get())
        index->erase(where->name);
    iterator next = m_members.erase(where);
    if (m_documentNodes && m_members.size() * 2 < m_documentSize && !detail::Reading()) {
        // What is left would hold the document's blocks for a fraction of
        // what they hold: it moves out of them, keeping its place.
        const std::size_t position = static_cast<std::size_t>(std::distance(m_members.begin(), next));
        RebuildOwnNodes();
        next = std::next(m_members.begin(), static_cast<std::ptrdiff_t>(position));
    }
    return next;
}

void Object::Clear() {
    m_index.Reset();
    m_members.clear();
    m_documentSize = 0;
    m_documentNodes = m_wholeDocument = false;
}

UnknownElement& Object::operator[](const std::string& name) {
    iterator found = Find(name);
    if (found != m_members.end())
        return found->element;
    m_members.emplace_back(name);
    iterator added = std::prev(m_members.end());
    AddToIndex(added);
    return added->element;
}

const UnknownElement& Object::operator[](const std::string& name) const {
    const_iterator found = Find(name);
    if (found == m_members.end())
        throw Exception("Object member not found: " + name);
    return found->element;
}

// ---- Array ----

Array& Array::operator=(const Array& other) {
    if (this != &other) {
        Elements copy(other.m_elements);
        m_elements.swap(copy);
        m_documentSize = 0;
        m_documentValues = false;
    }
    return *this;
}

Array& Array::operator=(Array&& other) noexcept {
    if (this != &other) {
        // Ours go only after theirs are taken: `other` may live inside ours.
        Array taken(std::move(other));
        m_elements.swap(taken.m_elements);
        std::swap(m_documentSize, taken.m_documentSize);
        std::swap(m_documentValues, taken.m_documentValues);
    }
    return *this;
}

UnknownElement& Array::PushBack(const UnknownElement& element) {
    if (detail::Reading())
        m_documentValues = true;
    if (m_elements.capacity() == 0)
        m_elements.reserve(kFirstArrayCapacity);
    m_elements.push_back(element);
    return m_elements.back();
}

UnknownElement& Array::PushBack(UnknownElement&& element) {
    if (detail::Reading())
        m_documentValues = true;
    if (m_elements.capacity() == 0)
        m_elements.reserve(kFirstArrayCapacity);
    m_elements.push_back(std::move(element));
    return m_elements.back();
}

Array::iterator Array::Erase(iterator where) {
    if (m_documentValues)
        NoteSizeBeforeErasing(m_documentSize, m_elements.size());
    iterator next = m_elements.erase(where);
    if (m_documentValues && m_elements.size() * 2 < m_documentSize && !detail::Reading()) {
        // The values left move out of the document's blocks (the handles
        // stay where they are).
        TakeOwnValues();
    }
    return next;
}

UnknownElement& Array::operator[](std::size_t index) {
    if (index >= m_elements.size())
        m_elements.resize(index + 1);
    return m_elements[index];
}

const UnknownElement& Array::operator[](std::size_t index) const {
    if (index >= m_elements.size())
        throw Exception("Array index out of range");
    return m_elements[index];
}

// ---- Request-body helpers ----

void AddStringMember(Object& object, const std::string& name, const std::string& value) {
    object.Insert(Object::Member(name, UnknownElement(String(value))));
}

void AddBooleanMember(Object& object, const std::string& name, bool value) {
    object.Insert(Object::Member(name, UnknownElement(Boolean(value))));
}

} // namespace json

// Builders and lifecycle tables; included at the end of meta/Meta.h.
#include <bit>
#include <type_traits>

// ---- Lifecycle tables ----

namespace Meta
{
// Shared entries that many tables use.
void* NullNew();
void EmptyRoutine(void* pObj);
void EmptyCopy(void* pDest, const void* pSrc);
void ReleaseOperator(void* pObj); // Free, null ignored
void OneWordCopy(void* pDest, const void* pSrc);
void TwoWordCopy(void* pDest, const void* pSrc);
void* TwoWordZeroNew();
} // namespace Meta

template <class T>
concept MetaHasDynamicDescription = requires(T* t) {
    t->GetMetaObjectPointer();
    t->GetMetaClassDescription();
};

// The default table of T, from its constructors and destructor. Abstract types get a null New
// and empty construction; polymorphic types are deleted through their virtual destructor; types
// that tell their own dynamic description get the concrete-object cast.
template <class T>
struct MetaLifecycle
{
    static constexpr bool kConcrete = !std::is_abstract_v<T> && std::is_default_constructible_v<T>;
    static constexpr bool kTrivialDestroy = std::is_trivially_destructible_v<T>;

    static void* New()
    {
        if constexpr (kConcrete)
        {
            static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned described type");
            void* p = Meta::Allocate(sizeof(T));
            if (!p)
                return nullptr;
#if defined(__cpp_exceptions)
            try
            {
                return new (p) T();
            }
            catch (...)
            {
                Meta::Free(p);
                throw;
            }
#else
            return new (p) T();
#endif
        }
        else
        {
            return nullptr;
        }
    }

    static void Delete(void* pObj)
    {
        if (!pObj)
            return;
        if constexpr (std::has_virtual_destructor_v<T>)
        {
            delete static_cast<T*>(pObj); // the deleting destructor frees the complete object
        }
        else
        {
            static_cast<T*>(pObj)->~T();
            Meta::Free(pObj);
        }
    }

    static void Construct(void* pObj)
    {
        if constexpr (kConcrete)
        {
            if (pObj)
                new (pObj) T();
        }
    }

    static void CopyConstruct(void* pDest, const void* pSrc)
    {
        if constexpr (kConcrete && std::is_copy_constructible_v<T>)
        {
            if (pDest)
                new (pDest) T(*static_cast<const T*>(pSrc));
        }
    }

    static void Destroy(void* pObj) { static_cast<T*>(pObj)->~T(); }

    static void CastToConcreteObject(void** ppObj, MetaClassDescription** ppDescription)
    {
        if constexpr (MetaHasDynamicDescription<T>)
        {
            T* pObj = static_cast<T*>(*ppObj);
            *ppDescription = pObj->GetMetaClassDescription();
            *ppObj = pObj->GetMetaObjectPointer();
        }
    }

    static constexpr MetaLifecycleTable kTable = {
        kConcrete ? &New : &Meta::NullNew,
        (kTrivialDestroy && !std::has_virtual_destructor_v<T>) ? &Meta::ReleaseOperator : &Delete,
        kConcrete ? &Construct : &Meta::EmptyRoutine,
        kConcrete ? (std::is_copy_constructible_v<T> ? &CopyConstruct : nullptr) : &Meta::EmptyCopy,
        kTrivialDestroy ? &Meta::EmptyRoutine : &Destroy,
        MetaHasDynamicDescription<T> ? &CastToConcreteObject : nullptr,
    };
};

// For bases that are never made on their own though C++ could (acting owners, animated-value
// interfaces): New gives null, construction does nothing, deletion goes through the destructor.
template <class T>
struct MetaLifecycleAbstract
{
    static constexpr MetaLifecycleTable kTable = {
        &Meta::NullNew,
        MetaLifecycle<T>::kTable.Delete,
        &Meta::EmptyRoutine,
        &Meta::EmptyCopy,
        MetaLifecycle<T>::kTable.Destroy,
        MetaLifecycle<T>::kTable.CastToConcreteObject,
    };
};

// ---- Builders ----

template <class C, class M>
int32_t MetaMemberOffset(M C::*pMember)
{
    // A data-member pointer is the member's byte offset on this ABI.
    static_assert(sizeof(pMember) == sizeof(ptrdiff_t));
    return static_cast<int32_t>(std::bit_cast<ptrdiff_t>(pMember));
}

template <class D, class B>
__attribute__((no_sanitize("vptr"))) int32_t MetaBaseOffset()
{
    static_assert(std::is_base_of_v<B, D>);
    constexpr uintptr_t kProbe = 0x10000;
    D* pDerived = reinterpret_cast<D*>(kProbe);
    B* pBase = static_cast<B*>(pDerived);
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pBase) - kProbe);
}

// The description a member of C++ type M is described with: plain enums as int32.
template <class M>
MetaClassDescription* GetMetaMemberTypeDescription()
{
    if constexpr (std::is_enum_v<M>)
    {
        static_assert(sizeof(M) == 4, "described enum members are 32-bit");
        return GetMetaClassDescription<int32_t>();
    }
    else
    {
        return GetMetaClassDescription<std::remove_cv_t<M>>();
    }
}

// Adds value records to one member.
class MetaMemberRef
{
public:
    explicit MetaMemberRef(MetaMemberDescription* pMember) : mpMember(pMember) {}

    // A named value (an allowed text for a String member). Records are pushed at the head.
    MetaMemberRef& Enum(const char* name, int32_t value, uint32_t recordFlags = 0);
    // A named bit of a Flags member.
    MetaMemberRef& FlagBit(const char* name, uint32_t mask);
    MetaMemberRef& MemberFlags(uint32_t flags);
    MetaMemberDescription* Get() const { return mpMember; }

private:
    MetaMemberDescription* mpMember;
};

class MetaBuilderBase
{
public:
    explicit MetaBuilderBase(MetaClassDescription* pDescription) : mpDescription(pDescription) {}

    MetaClassDescription* Description() const { return mpDescription; }
    // The registered name in normalised form ("Map<String,float,less<String>>").
    MetaBuilderBase& Name(const char* typeName);
    MetaBuilderBase& Name(const String& typeName);
    // How this type is spelled inside another type's template arguments, when not its name.
    MetaBuilderBase& TemplateArgName(const char* argName);
    MetaBuilderBase& Flags(uint32_t classFlags);
    MetaBuilderBase& Extension(const char* extension);
    MetaBuilderBase& Lifecycle(const MetaLifecycleTable* pTable);
    MetaBuilderBase& Operation(int32_t id, MetaOperation fn);
    MetaBuilderBase& ClassSize(uint32_t bytes);

    MetaMemberRef MemberAt(const char* name, int32_t offset, MetaClassDescription* pType, uint32_t memberFlags = 0);

protected:
    MetaClassDescription* mpDescription;
    MetaMemberDescription* mpLastMember = nullptr;
};

template <class T>
class MetaBuilder : public MetaBuilderBase
{
public:
    explicit MetaBuilder(MetaClassDescription* pDescription) : MetaBuilderBase(pDescription)
    {
        pDescription->mClassSize = std::is_empty_v<T> ? 1u : static_cast<uint32_t>(sizeof(T));
        pDescription->mpVTable = &MetaLifecycle<T>::kTable;
    }

    // A member by pointer; its type is the member's own C++ type unless one is given.
    template <class M, class C>
    MetaMemberRef Member(const char* name, M C::*pMember, uint32_t memberFlags = 0, MetaClassDescription* pType = nullptr)
    {
        static_assert(std::is_base_of_v<C, T> || std::is_same_v<C, T>);
        M T::*pOwn = pMember;
        return MemberAt(name, MetaMemberOffset(pOwn), pType ? pType : GetMetaMemberTypeDescription<M>(), memberFlags);
    }

    // A base-class subobject, named "Baseclass_" and the base's name unless a name is given.
    template <class B>
    MetaMemberRef Base(uint32_t memberFlags = 0, const char* name = nullptr)
    {
        MetaClassDescription* pBase = GetMetaClassDescription<B>();
        return MemberAt(name ? name : BaseMemberName(pBase), MetaBaseOffset<T, B>(), pBase, memberFlags | MemberFlag_BaseClass);
    }

private:
    const char* BaseMemberName(MetaClassDescription* pBase);
};

template <class T>
const char* MetaBuilder<T>::BaseMemberName(MetaClassDescription* pBase)
{
    const char* baseName = pBase->GetName();
    size_t n = 0;
    while (baseName[n])
        ++n;
    char* text = static_cast<char*>(mpDescription->AllocateRecord(10 + n + 1, 1));
    const char kPrefix[] = "Baseclass_";
    for (size_t i = 0; i < 10; ++i)
        text[i] = kPrefix[i];
    for (size_t i = 0; i <= n; ++i)
        text[10 + i] = baseName[i];
    return text;
}

template <class T>
void MetaDescribeThunk(MetaClassDescription* pDescription)
{
    MetaBuilder<T> builder(pDescription);
    MetaDescriber<T>::Describe(builder);
}

// The spelling of T inside a template argument list ("int", "String", "Symbol").
template <class T>
const char* MetaTemplateArgName()
{
    return GetMetaMemberTypeDescription<T>()->GetTemplateArgName();
}

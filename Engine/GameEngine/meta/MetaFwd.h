#pragma once
// What a type's own header needs to announce that it is described: include this, then write
// META_DESCRIBED(Type) after the type. The builder body goes in the type's .cpp:
//     META_DESCRIBE(Type) { b.Name("Type"); b.Member("mX", &Type::mX); }

class MetaClassDescription;
struct MetaMemberDescription;
struct MetaOperationDescription;
class MetaBuilderBase;
class MetaMemberRef;
template <class T>
class MetaBuilder;

// Specialised once per described type (partially for template families) with
// `static void Describe(MetaBuilder<T>&)`.
template <class T>
struct MetaDescriber;

template <class T>
MetaClassDescription* GetMetaClassDescription();

// Build is defined next to Describe, where the type is complete, so requesting a description
// needs only this declaration.
#define META_DESCRIBED(...)                                    \
    template <>                                                \
    struct MetaDescriber<__VA_ARGS__>                          \
    {                                                          \
        [[maybe_unused]] static void Build(MetaClassDescription* pDescription); \
        static void Describe(MetaBuilder<__VA_ARGS__>& b);     \
    }

#define META_DESCRIBE(...)                                                  \
    void MetaDescriber<__VA_ARGS__>::Build(MetaClassDescription* pDescription) \
    {                                                                       \
        MetaDescribeThunk<__VA_ARGS__>(pDescription);                       \
    }                                                                       \
    void MetaDescriber<__VA_ARGS__>::Describe([[maybe_unused]] MetaBuilder<__VA_ARGS__>& b)

template <class T>
void MetaDescribeThunk(MetaClassDescription* pDescription);

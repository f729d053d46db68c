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

#define META_DESCRIBED(...)                                    \
    template <>                                                \
    struct MetaDescriber<__VA_ARGS__>                          \
    {                                                          \
        static void Describe(MetaBuilder<__VA_ARGS__>& b);     \
    }

#define META_DESCRIBE(...) void MetaDescriber<__VA_ARGS__>::Describe([[maybe_unused]] MetaBuilder<__VA_ARGS__>& b)

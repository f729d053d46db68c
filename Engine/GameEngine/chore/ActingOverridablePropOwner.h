#pragma once
// Acting properties that each level of a style guide may override for the levels below it
// (guide -> palette class -> palette -> resource): a lazily made property set of overrides
// whose parent is the set of the level above, so a key not overridden reads the parent's value.
#include <cstdint>

#include "core/String.h"
#include "core/TRange.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/ResourceFilters.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class PropertySet;
class MetaStream;
struct EnumeTangentModes;


namespace ActingKeys
{
extern const char* const kPriority;
extern const char* const kFadeTime;
extern const char* const kPreDelay;
extern const char* const kPostDelay;
extern const char* const kBlending;
extern const char* const kResourceGroups;
extern const char* const kScaleRange;
extern const char* const kContributionRange;
extern const char* const kTimeBetweenActionsMultiplierRange;
extern const char* const kContributionMultiplierRange;
extern const char* const kScaleMultiplierRange;
extern const char* const kValidityRange;
} // namespace ActingKeys

class ActingOverridablePropOwner
{
public:
    // The stream marker of the current layout; older streams hold the property set alone.
    static constexpr uint32_t kMarker = 0xBEEFF00D;
    // Bit 0 of mSerializationFlags: no override values follow.
    static constexpr uint32_t kNoOverrides = 0x1;

    ActingOverridablePropOwner() = default;
    explicit ActingOverridablePropOwner(const Handle<PropertySet>& hParent) : mhParent(hParent) {}
    ActingOverridablePropOwner(const ActingOverridablePropOwner& other);
    // Copies the other's overrides, keeping this owner's parent.
    ActingOverridablePropOwner& operator=(const ActingOverridablePropOwner& other);
    virtual ~ActingOverridablePropOwner() = 0;
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() { return this; }

    void CreateOverridableValuesPropertySet(bool addParent);
    Handle<PropertySet> GetOverridableValues();
    PropertySet* GetOverridableValuesSet() const { return mpOverridableValues; }
    const Handle<PropertySet>& GetParent() const { return mhParent; }
    void SetParent(const Handle<PropertySet>& hParent);
    void CopyOverridesTo(ActingOverridablePropOwner& destination, const Handle<PropertySet>& hNewParent) const;
    void CreateDefaultKeys();

    int32_t GetPriority();
    void SetPriority(int32_t value);
    float GetFadeTime();
    void SetFadeTime(float value);
    float GetPreDelay();
    void SetPreDelay(float value);
    float GetPostDelay();
    void SetPostDelay(float value);
    EnumeTangentModes GetBlending();
    void SetBlending(const EnumeTangentModes& value);
    ResourceGroups& GetResourceGroups();
    TRange<float>& GetScaleRange();
    TRange<float>& GetContributionRange();
    TRange<float>& GetTimeBetweenActionsMultiplierRange();
    TRange<float>& GetContributionMultiplierRange();
    TRange<float>& GetScaleMultiplierRange();
    TRange<float>& GetValidityRange();
    void SetValidityRange(const TRange<float>& value);
    // Setters for the guide's project defaults.
    void SetScaleRange(const TRange<float>& value);
    void SetContributionRange(const TRange<float>& value);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Flags mSerializationFlags;

private:
    void DestroySet();
    template <class T>
    T& Reference(const char* key);

    PropertySet* mpOverridableValues = nullptr;
    Handle<PropertySet> mhParent;
};
META_DESCRIBED(ActingOverridablePropOwner);

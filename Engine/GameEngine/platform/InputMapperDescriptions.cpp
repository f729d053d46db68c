// Descriptions of the input records that containers carry: the queued raw event and the mapper
// pointers of its filter list.
#include "meta/Meta.h"
#include "platform/InputMapper.h"
#include "platform/PlatformInput.h"

// The event kind and key are enumeration-like ints without value names; the weak agent
// reference after the filter is not described (copies share its slot through the copy
// constructor).
META_DESCRIBE(InputMapper::RawEvent)
{
    b.Name("InputMapper::RawEvent");
    b.Member("mKey", &InputMapper::RawEvent::mKey, MemberFlag_EnumInt);
    b.Member("mType", &InputMapper::RawEvent::mType, MemberFlag_EnumInt);
    b.Member("mX", &InputMapper::RawEvent::mX);
    b.Member("mY", &InputMapper::RawEvent::mY);
    b.Member("mController", &InputMapper::RawEvent::mController);
    b.Member("mIMAPFilter", &InputMapper::RawEvent::mIMAPFilter);
}

// One pair of the platform input mapper: a device code and the input code it raises.
META_DESCRIBE(PlatformInputMapper::EventMapping)
{
    b.Name("PlatformInputMapper::EventMapping");
    b.Member("mPlatformInputCode", &PlatformInputMapper::EventMapping::mPlatformInputCode);
    b.Member("mInputCode", &PlatformInputMapper::EventMapping::mInputCode);
}

// A filter list does not own its mappers: nothing to make, copy or free.
META_DESCRIBE(InputMapper*)
{
    b.Name("InputMapper*");
    b.Lifecycle(nullptr);
}

void RegisterInputMapperTypes()
{
    GetMetaClassDescription<InputMapper::EventMapping>();
    GetMetaClassDescription<InputMapper::RawEvent>();
    GetMetaClassDescription<InputMapper*>();
    GetMetaClassDescription<PlatformInputMapper::EventMapping>();
}

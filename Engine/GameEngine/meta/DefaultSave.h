#pragma once
// The default of operation Save (68): write a described object to its resource location through
// a writing stream. Locations and streams live in layers above this one; they plug in here.
#include <cstdint>

#include "meta/MetaFwd.h"

class String;

// A place that can hold the saved data (a directory, an archive, a bundle).
class SaveLocation
{
public:
    virtual ~SaveLocation() = default;
    virtual bool AcceptsName(const String& name) = 0;
    // A write stream for the name, or null; handed back through ReleaseStream.
    virtual void* OpenWriteStream(const String& name) = 0;
    virtual void ReleaseStream(void* pStream) = 0;
};

// The serialising stream over a data stream: made, opened for writing, closed, destroyed. The
// opened stream is what operations 74 and 75 receive as their user data.
struct SaveStreamFactory
{
    void* (*Create)() = nullptr;
    bool (*OpenForWrite)(void* pMetaStream, void* pDataStream, uint8_t mode) = nullptr;
    void (*Close)(void* pMetaStream) = nullptr;
    void (*Destroy)(void* pMetaStream) = nullptr;
};
void SetSaveStreamFactory(const SaveStreamFactory& factory);

struct SaveTarget
{
    const String* mpName = nullptr;
    SaveLocation* mpLocation = nullptr;
    uint8_t mStreamMode = 0;
};

// User data: a SaveTarget. 1 saved, 0 not saved.
int32_t SaveObjectDefault(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

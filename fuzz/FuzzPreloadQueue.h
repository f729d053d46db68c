#pragma once
// A preload queue for the fuzz targets: it only counts requests and never waits.
#include "scene/PreloadPackage.h"

class FuzzCountingQueue : public PreloadPackage::LoadQueue
{
public:
    void Request(PreloadPackage::Batch&, const PreloadPackage::LoadRequest&) override { ++mRequests; }
    void WaitForBatch(PreloadPackage::Batch&) override {}
    bool IsMainThread() override { return true; }
    int mRequests = 0;
};

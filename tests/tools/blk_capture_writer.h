// (placeholder, replaced by the capture-file writer)
#pragma once

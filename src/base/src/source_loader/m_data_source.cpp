/*
 * Anchors the base class's virtual destructor in one translation unit.
 */
#include "src/base/src/source_loader/m_data_source.h"

MDataSource::~MDataSource() = default;

// Which vector instructions the processor has, for the few loops that have a faster form.
#pragma once

bool CpuHasSsse3();
bool CpuHasAvx2();

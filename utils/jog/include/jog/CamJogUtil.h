// Helpers shared by the reporting macros: a unique name for the scope objects they declare.
#pragma once

#define CAM_JOG_CONCAT_INNER(a, b) a##b
#define CAM_JOG_CONCAT(a, b) CAM_JOG_CONCAT_INNER(a, b)
// One scope object per source line: two macros of the same kind on one line do not compile.
#define CAM_JOG_UNIQUE(prefix) CAM_JOG_CONCAT(prefix, __LINE__)

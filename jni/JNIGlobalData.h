/* What the native side keeps to call back into Java from any thread. */
#ifndef KV_JNI_JNIGLOBALDATA_H
#define KV_JNI_JNIGLOBALDATA_H

#include <jni.h>

typedef struct _tag_JNIGlobalData {
  JavaVM* pJvm;
  jweak jObject;       /* the calling Kelvory_NativeJni object */
  jmethodID jHandleMsg; /* its handleMsg(IIILjava/lang/Object;)V */
  jweak jPerformance;  /* the DVPerformanceData object, or null */
} JNIGlobalData;

#define KV_JNI_PACKAGE "com/orvanex/vantorilystudio/jni/drumvale/"
#define KV_JNI_CLASS KV_JNI_PACKAGE "Kelvory_NativeJni"

#endif

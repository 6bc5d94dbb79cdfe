/* Result codes shared by the engines and the application layer.
 * Engines add codes of their own in their public headers. */
#ifndef KV_MERROR_H
#define KV_MERROR_H

#define MOK                 0
#define MERR_UNKNOWN        1
#define MERR_INVALID_PARAM  2
#define MERR_UNSUPPORTED    3
#define MERR_NO_MEMORY      4
/* A worker thread could not be started (blend driver, merge engine). */
#define MERR_THREAD         5
/* The progress callback asked to stop. */
#define MERR_USER_CANCEL    6

#endif

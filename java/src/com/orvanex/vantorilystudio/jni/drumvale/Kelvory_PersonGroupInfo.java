package com.orvanex.vantorilystudio.jni.drumvale;

/** The persons of a burst, one face group each. */
public class Kelvory_PersonGroupInfo {
  public final Kelvory_FaceGroupInfo[] mFaceGroups;
  public final int mReserved;

  public Kelvory_PersonGroupInfo(Kelvory_FaceGroupInfo[] faceGroups, int reserved) {
    mFaceGroups = faceGroups;
    mReserved = reserved;
  }
}

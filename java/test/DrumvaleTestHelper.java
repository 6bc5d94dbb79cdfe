/** Test-only natives: native frames, analysis blocks, JPEG bytes, a face source. */
final class DrumvaleTestHelper {
  private DrumvaleTestHelper() {}

  /** Finds the test hooks in the loaded library at path; 1 when found. */
  static native int bind(String path);

  static native void setFaces(int[] counts, int[] rects);

  static native long decodeFrames(String[] paths, int width, int height);

  static native void freeFrames(long addr, int count);

  static native long buildBlock(int[] faces, int[] rects, int[] best, int coordW, int coordH);

  static native void freeBlock(long addr);

  static native long readFile(String path, long[] sizeOut);

  static native void freeBytes(long addr);

  static native int faceEngineLinked();

  static native int liveHandles();
}

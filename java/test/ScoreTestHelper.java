/** Test-only natives of the scoring tests: a recording face source. */
final class ScoreTestHelper {
  private ScoreTestHelper() {}

  /** Finds the face-source hook in the loaded library at path; 1 when found. */
  static native int bind(String path);

  /** counts[k] faces for picture k, four ints each in rects; null removes the source. */
  static native void setFaces(int[] counts, int[] rects);

  /** Per picture: times asked, thread key, picture width, picture height. */
  static native long[] asked();

  static native long thisThread();
}

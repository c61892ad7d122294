/** A failure of an edit or of the agent, in words for the user. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === 'object') {
    const { message, data } = failure as { message?: unknown; data?: unknown };
    if (typeof message === 'string')
      return typeof data === 'string' ? `${message}: ${data}` : message;
  }
  return String(failure);
}

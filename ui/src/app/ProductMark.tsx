// The product mark, drawn in the text colour (the same drawing as /favicon.svg).
export function ProductMark({ size = 24 }: { size?: number }) {
  return (
    <svg className="product-mark" width={size} height={size} viewBox="0 0 128 128" aria-hidden="true">
      <circle cx="60" cy="60" r="38" fill="none" stroke="currentColor" strokeWidth="14" />
      <path d="M78 78 L108 108" stroke="currentColor" strokeWidth="16" strokeLinecap="round" />
    </svg>
  );
}

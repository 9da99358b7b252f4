export function IndexPage() {
  return <div>浏览器Vantorel</div>;
}

export const component = IndexPage;
